// Instruments and correlations of a merge: OI_WAVELENGTH tables of one
// INSNAME and the same channels are one, others renamed; OI_CORR tables
// are never joined, a CORRNAME in use renamed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "merge.h"

namespace oifits {

namespace {

// A narrowest band of 2e-8 gives a tolerance of 2e-11, in the unit of the table.
constexpr double kBandFraction = 1e-3;

// Takes absolute values, so a negative width cannot make the tolerance negative. NaN widths are
// passed over because std::min keeps its first argument when the comparison is false; without rows
// the result stays infinite.
double narrowest_band(const oi2_wavelength *w) {
  double band = INFINITY;
  for (long c = 0; w->eff_band.data && c < w->head.numrec; ++c)
    band = std::min(band, std::fabs(double(w->eff_band.data[c])));
  return band;
}

bool agree(const float *a, const float *b, long n, double tolerance) {
  // The negated <= makes NaN against a number a disagreement, while NaN against NaN passes through
  // same_value.
  for (long c = 0; c < n; ++c)
    if (!same_value(a[c], b[c]) && !(std::fabs(double(a[c]) - double(b[c])) <= tolerance))
      return false;
  return true;
}

// The same channels: as many, each EFF_WAVE and EFF_BAND within 1e-3 of
// the narrowest band of either table.
bool same_channels(const oi2_wavelength *a, const oi2_wavelength *b) {
  // A table lacking either column matches nothing, which also keeps agree from reading a null
  // block.
  if (a->head.numrec != b->head.numrec || !a->eff_wave.data || !b->eff_wave.data ||
      !a->eff_band.data || !b->eff_band.data)
    return false;
  const double tolerance = kBandFraction * std::min(narrowest_band(a), narrowest_band(b));
  return agree(a->eff_wave.data, b->eff_wave.data, a->head.numrec, tolerance) &&
         agree(a->eff_band.data, b->eff_band.data, a->head.numrec, tolerance);
}

// Every name the inputs give tables of `kind` by the text keyword at `key`.
std::set<std::string> in_use(const Merge &m, oi2_kind kind, oi2_text_key *(*key)(oi2_table *)) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *t : m.tables(i, kind))
      names.insert(key(t)->value);
  return names;
}

oi2_text_key *insname_of(oi2_table *t) { return &reinterpret_cast<oi2_wavelength *>(t)->insname; }
oi2_text_key *corrname_of(oi2_table *t) { return &reinterpret_cast<oi2_corr *>(t)->corrname; }

// Takes the table out of its working copy: the result owns it now.
void hand_over(Merge &m, std::size_t i, oi2_table *t, std::vector<oi2_table *> *out) {
  oi2_dataset &d = m.work[i];
  // The slot is nulled, not removed, so ntables and the other positions hold; remap_references
  // skips null slots.
  std::replace(d.tables, d.tables + d.ntables, t, static_cast<oi2_table *>(nullptr));
  out->push_back(t);
}

// Keeps the name as the input gave it, since the table's own INSNAME may have been rewritten. A
// third input's table can thus still join one that was renamed.
struct Named {
  std::string origin;
  oi2_table *table;
};

} // namespace

bool join_wavelengths(Merge &m, std::vector<oi2_table *> *out, STATUS *) {
  // Collected from all inputs before any renaming, so a new name cannot collide with one that a
  // later input brings.
  std::set<std::string> taken = in_use(m, OI2_WAVELENGTH, insname_of);
  std::vector<Named> known;
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *t : m.tables(i, OI2_WAVELENGTH)) {
      auto *w = reinterpret_cast<oi2_wavelength *>(t);
      const std::string name = w->insname.value;
      const Named *same = nullptr, *clash = nullptr;
      for (const Named &k : known)
        if (k.origin == name) {
          // A clash does not end the search: a later table of the same origin, renamed earlier,
          // may still have these channels.
          clash = &k;
          if (same_channels(reinterpret_cast<oi2_wavelength *>(k.table), w)) {
            same = &k;
            break;
          }
        }
      if (same) {
        const char *to = insname_of(same->table)->value;
        // The joined table is not handed over; its references are redirected to the name the kept
        // table now bears.
        m.maps[i].insname.emplace(name, to);
        m.decide(m.labels[i] + " OI_WAVELENGTH '" + name + "' joined with '" + to + "'");
        continue;
      }
      std::string own = name;
      if (clash) {
        own = free_name(name, [&](const std::string &n) { return taken.count(n) > 0; });
        taken.insert(own);
        std::snprintf(w->insname.value, OI2_TEXT_SIZE, "%s", own.c_str());
        m.decide(m.labels[i] + " OI_WAVELENGTH '" + name + "' renamed '" + own +
                 "': its channels differ from those of that name");
      }
      // Recorded even when unchanged. emplace keeps an earlier entry, so a second table of one
      // name in an input does not alter the mapping.
      m.maps[i].insname.emplace(name, own);
      known.push_back({name, t});
      hand_over(m, i, t, out);
    }
  return true;
}

void name_correlations(Merge &m, std::vector<oi2_table *> *out) {
  std::set<std::string> taken = in_use(m, OI2_CORR, corrname_of);
  // Names already given out, unlike `taken`, which holds every input's names from the start and so
  // cannot tell a first use from a repeat. With 'A' in two inputs, the first keeps it and only the
  // second is renamed.
  std::set<std::string> given;
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *t : m.tables(i, OI2_CORR)) {
      oi2_text_key *key = corrname_of(t);
      const std::string name = key->value;
      std::string own = name;
      if (given.count(name)) {
        own = free_name(name, [&](const std::string &n) { return taken.count(n) > 0; });
        taken.insert(own);
        std::snprintf(key->value, OI2_TEXT_SIZE, "%s", own.c_str());
        m.decide(m.labels[i] + " OI_CORR '" + name + "' renamed '" + own + "'");
      }
      given.insert(own);
      m.maps[i].corrname.emplace(name, own);
      hand_over(m, i, t, out);
    }
}

} // namespace oifits

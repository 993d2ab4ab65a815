// Targets of a merge: one OI_TARGET row a target, the same star in two
// inputs joined by its name and position, TARGET_ID 1..N in the order
// first seen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "diagnostics.h"
#include "merge.h"
#include "sky.h"

namespace oifits {

namespace {

struct Target {
  RowRef at;
  std::string name; // as the result names it
  double ra, dec;
};

// The angle in arcsec between the positions; 0 for the same values (NaN
// included), NaN where a coordinate is NaN otherwise.
double apart_arcsec(const Target &a, double ra, double dec) {
  if (same_value(a.ra, ra) && same_value(a.dec, dec))
    return 0.0;
  return separation_deg(a.ra, a.dec, ra, dec) * 3600.0;
}

std::string arcsec_text(double arcsec) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", arcsec);
  return text;
}

// Every target name of every input, normalised: a new name is free of them.
std::set<std::string> names_in_use(const Merge &m) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *t : m.tables(i, OI2_TARGET)) {
      const auto *target = reinterpret_cast<const oi2_target *>(t);
      for (long r = 0; target->target.data && r < t->numrec; ++r)
        names.insert(normalised_name(target->target.data[r]));
    }
  return names;
}

struct Joiner {
  Merge &m;
  std::vector<Target> targets;
  std::set<std::string> taken;

  // The result's TARGET_ID (from 1) of row r of an input's table; 0 with
  // *pStatus set when the name clashes and renaming is not asked for.
  int place(std::size_t input, const oi2_target *t, long r, STATUS *pStatus) {
    const std::string name = t->target.data ? t->target.data[r] : "";
    const double ra = t->raep0.data ? t->raep0.data[r] : NAN;
    const double dec = t->decep0.data ? t->decep0.data[r] : NAN;
    const std::string key = normalised_name(name.c_str());
    const std::string where = m.labels[input] + " target '" + name + "'";
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (normalised_name(targets[k].name.c_str()) != key)
        continue;
      const double apart = apart_arcsec(targets[k], ra, dec);
      if (apart <= m.options.separation_arcsec) {
        m.decide(where + " joined with target " + std::to_string(k + 1) + " '" +
                   targets[k].name + "' (" + arcsec_text(apart) + " arcsec apart)");
        return int(k + 1);
      }
      if (!m.options.rename) {
        fail(pStatus, BAD_OPTION,
             ("target '" + name + "' lies " + arcsec_text(apart) + " arcsec from target " +
              std::to_string(k + 1) + " of that name, beyond the separation (" +
              m.labels[input] + "); renaming is not asked for")
                 .c_str());
        return 0;
      }
    }
    std::string own = name;
    if (std::any_of(targets.begin(), targets.end(),
                    [&](const Target &x) { return normalised_name(x.name.c_str()) == key; })) {
      own = free_name(name, [&](const std::string &n) {
        return taken.count(normalised_name(n.c_str())) > 0;
      });
      taken.insert(normalised_name(own.c_str()));
      m.decide(where + " renamed '" + own + "': it lies beyond the separation from '" + name +
               "'");
    }
    targets.push_back({{&t->head, r}, own, ra, dec});
    return int(targets.size());
  }
};

} // namespace

bool same_value(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

bool join_targets(Merge &m, oi2_table **out, STATUS *pStatus) {
  Joiner joiner{m, {}, names_in_use(m)};
  for (std::size_t i = 0; i < m.work.size(); ++i)
    for (oi2_table *table : m.tables(i, OI2_TARGET)) {
      const auto *t = reinterpret_cast<const oi2_target *>(table);
      for (long r = 0; r < table->numrec; ++r) {
        const int id = joiner.place(i, t, r, pStatus);
        if (!id)
          return false;
        if (t->target_id.data)
          m.maps[i].target.emplace(t->target_id.data[r], id);
      }
    }
  *out = nullptr;
  m.next_target = int(joiner.targets.size()) + 1;
  if (joiner.targets.empty())
    return true;
  std::vector<RowRef> rows;
  for (const Target &x : joiner.targets)
    rows.push_back(x.at);
  auto *t = reinterpret_cast<oi2_target *>(gather_rows(joiner.targets[0].at.table, rows));
  if (!t) {
    fail(pStatus, MEMORY_ALLOCATION, "cannot allocate the merged OI_TARGET table");
    return false;
  }
  m.note_filled(&t->head, rows);
  STATUS added = 0;
  if (!t->target_id.data)
    oi2_table_add(&t->head, "TARGET_ID", &added);
  if (!t->target.data)
    oi2_table_add(&t->head, "TARGET", &added);
  if (added) {
    oi2_table_free(&t->head);
    fail(pStatus, added, "cannot allocate the merged OI_TARGET table");
    return false;
  }
  for (long r = 0; r < t->head.numrec; ++r) {
    t->target_id.data[r] = int(r + 1);
    std::snprintf(t->target.data[r], OI2_TEXT_SIZE, "%s", joiner.targets[r].name.c_str());
  }
  *out = &t->head;
  return true;
}

} // namespace oifits

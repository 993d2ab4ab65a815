// References between tables and the names that must be unique: ARRNAME,
// INSNAME and CORRNAME each name exactly one table, TARGET_ID and
// STA_INDEX name rows of OI_TARGET and of the OI_ARRAY named, no row
// names a station twice, TARGET and STA_NAME are given once each, and an
// OI_FLUX table has what its CALSTAT asks for (2005 §6.1-6.7; 2017
// §4.3-4.10).
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "check.h"

namespace oifits::check {
namespace {

// A set of identifiers (TARGET_ID, STA_INDEX): few and mostly small, so
// held as a bitmap over their range when it is short, looked up on every
// row of the data.
class IdSet {
public:
  bool contains(int id) const {
    if (!dense_.empty()) { // without a branch on the id: rows look up ids at random
      const unsigned long at = static_cast<unsigned long>(long(id) - low_);
      const bool in = at < dense_.size();
      return in & (dense_[in ? at : 0] != 0);
    }
    return ids_.count(id) != 0;
  }
  bool insert(int id) {
    dense_.clear();
    return ids_.insert(id).second;
  }
  // Ready for lookups: the bitmap, where the range is short.
  void seal() {
    constexpr long kDense = 1 << 16;
    if (ids_.empty())
      return;
    const auto [low, high] = std::minmax_element(ids_.begin(), ids_.end());
    if (long(*high) - *low >= kDense)
      return;
    low_ = *low;
    dense_.assign(*high - low_ + 1, 0);
    for (int id : ids_)
      dense_[id - low_] = 1;
  }

private:
  std::unordered_set<int> ids_;
  std::vector<char> dense_; // once sealed, where the range is short
  int low_ = 0;
};

// One named table per name: a second table of a name is reported.
void unique_names(Context &c, oi2_kind kind, const char *key, Rule r) {
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < oi2_count(&c.data, kind); ++i) {
    const oi2_table *t = oi2_nth(&c.data, kind, i);
    if (const oi2_text_key *name = text_key(t, key))
      if (!seen.insert(name->value).second)
        c.report.add(r, where_of(c.data, t), key, 0, name->value);
  }
}

// Text columns naming what a row describes: none empty, none repeated.
struct Names {
  oi2_kind kind;
  const char *column;
  Rule repeated;
};
constexpr Names kNames[] = {
    {OI2_TARGET, "TARGET", kUniqTarget},
    {OI2_ARRAY, "STA_NAME", kUniqStaName},
};

void check_names(Context &c, const oi2_table *t) {
  for (const Names &n : kNames) {
    const AnyColumn *col = n.kind == t->kind ? column(t, n.column) : nullptr;
    if (!col)
      continue;
    const Where w = where_of(c.data, t);
    const auto *cells = static_cast<const oi2_text *>(col->data);
    std::unordered_set<std::string> seen;
    for (long row = 0; row < t->numrec; ++row)
      if (blank(cells[row]))
        c.report.add(kEmpty, w, n.column, row + 1, cells[row]);
      else if (!seen.insert(cells[row]).second)
        c.report.add(n.repeated, w, n.column, row + 1, cells[row]);
  }
}

// What an OI_FLUX table needs by its CALSTAT: an uncalibrated flux the
// stations it was measured at, a calibrated one its field of view.
struct FluxNeeds {
  const char *calstat;
  const char *item;
  Rule rule;
};
constexpr FluxNeeds kFluxNeeds[] = {
    {"U", "ARRNAME", kFluxUncalibrated},
    {"U", "STA_INDEX", kFluxUncalibrated},
    {"C", "FOV", kFluxCalibrated},
    {"C", "FOVTYPE", kFluxCalibrated},
};

void check_flux(Context &c, const oi2_table *t) {
  const oi2_text_key *calstat = text_key(t, "CALSTAT");
  const Where w = where_of(c.data, t);
  bool arrname_reported = false;
  for (const FluxNeeds &n : kFluxNeeds)
    if (calstat && std::strcmp(calstat->value, n.calstat) == 0 && !has_item(t, n.item)) {
      c.report.add(n.rule, w, n.item, 0, "", std::string("CALSTAT '") + n.calstat + "'");
      arrname_reported |= std::strcmp(n.item, "ARRNAME") == 0;
    }
  if (has_item(t, "STA_INDEX") && !has_item(t, "ARRNAME") && !arrname_reported)
    c.report.add(kFluxStaIndex, w, "STA_INDEX", 0, "");
}

IdSet target_ids(Context &c) {
  IdSet ids;
  for (std::size_t i = 0; i < oi2_count(&c.data, OI2_TARGET); ++i) {
    const auto *t = reinterpret_cast<const oi2_target *>(oi2_nth(&c.data, OI2_TARGET, i));
    if (!t->target_id.present)
      continue;
    const Where w = where_of(c.data, &t->head);
    for (long row = 0; row < t->head.numrec; ++row)
      if (!ids.insert(t->target_id.data[row]))
        c.report.add(kUniqTargetId, w, "TARGET_ID", row + 1,
                     std::to_string(t->target_id.data[row]));
  }
  ids.seal();
  return ids;
}

void unique_stations(Context &c, const oi2_array *a) {
  IdSet ids;
  if (!a->sta_index.present)
    return;
  const Where w = where_of(c.data, &a->head);
  for (long row = 0; row < a->head.numrec; ++row)
    if (!ids.insert(a->sta_index.data[row]))
      c.report.add(kUniqStaIndex, w, "STA_INDEX", row + 1,
                   std::to_string(a->sta_index.data[row]));
}

// The references of one table that names others: the tables named, then
// TARGET_ID and STA_INDEX, a block of rows at a time.
class TableRefs {
public:
  TableRefs(Context &c, const oi2_table *t, const IdSet &targets)
      : c_(c), t_(t), w_(where_of(c.data, t)), targets_(targets) {}

  // The tables named, the OI_ARRAY as named_array found it.
  void names(const oi2_array *array) {
    const oi2_text_key *name = text_key(t_, "ARRNAME");
    if (name && !array && !blank_required(t_, "ARRNAME"))
      c_.report.add(kRefArrname, w_, "ARRNAME", 0, name->value);
    named_wavelength();
    if (const oi2_text_key *corr = text_key(t_, "CORRNAME"))
      if (!oi2_lookup_corr(&c_.data, corr->value))
        c_.report.add(kRefCorrname, w_, "CORRNAME", 0, corr->value);
  }

  void targets(long from, long to) {
    const AnyColumn *col = column(t_, "TARGET_ID");
    if (!col)
      return;
    const auto *ids = static_cast<const int32_t *>(col->data);
    const std::size_t unknown = c_.report.tally(kRefTargetId, w_, "TARGET_ID");
    by_blocks(
        c_.report, &unknown, 1, from, to,
        [&](long first, long last, long *faults) {
          for (long row = first; row < last; ++row)
            faults[0] += !targets_.contains(ids[row]);
        },
        [&](long first, long last) {
          for (long row = first; row < last; ++row)
            if (!targets_.contains(ids[row]) && c_.report.room(unknown))
              c_.report.add(kRefTargetId, w_, "TARGET_ID", row + 1, std::to_string(ids[row]));
        });
  }

  // The stations of rows [from, to), n a row, in the OI_ARRAY named_array
  // found.
  void stations(long from, long to, int n, const oi2_array *array) {
    const AnyColumn *col = column(t_, "STA_INDEX");
    if (!col)
      return;
    IdSet known = array ? station_set(array) : IdSet();
    const auto *sta = static_cast<const int32_t *>(col->data);
    const std::size_t tallies[] = {c_.report.tally(kRefStaIndex, w_, "STA_INDEX"),
                                   c_.report.tally(kUniqStation, w_, "STA_INDEX")};
    // A station given twice is one fault, and one unknown station too: the
    // earlier cells of its row naming the station of cell k.
    const auto earlier = [&](long row, int k) {
      int same = 0;
      for (int j = 0; j < k; ++j)
        same += sta[row * n + j] == sta[row * n + k];
      return same;
    };
    const auto unknown = [&](long row, int k) {
      return earlier(row, k) == 0 && array && !known.contains(sta[row * n + k]);
    };
    by_blocks(
        c_.report, tallies, 2, from, to,
        [&](long first, long last, long *faults) {
          long unknowns = 0, repeats = 0;
          const int32_t *cells = sta + first * n;
          for (long row = first; row < last; ++row, cells += n)
            for (int k = 0; k < n; ++k) {
              int same = 0;
              for (int j = 0; j < k; ++j)
                same += cells[j] == cells[k];
              unknowns += (same == 0) & !known.contains(cells[k]);
              repeats += same == 1;
            }
          faults[0] = array ? unknowns : 0;
          faults[1] = repeats;
        },
        [&](long first, long last) {
          for (long row = first; row < last; ++row)
            for (int k = 0; k < n; ++k) {
              const int32_t id = sta[row * n + k];
              if (unknown(row, k) && c_.report.room(tallies[0]))
                c_.report.add(kRefStaIndex, w_, "STA_INDEX", row + 1, std::to_string(id),
                              std::string("OI_ARRAY ") + array->arrname.value);
              else if (earlier(row, k) == 1 && c_.report.room(tallies[1]))
                c_.report.add(kUniqStation, w_, "STA_INDEX", row + 1, std::to_string(id));
            }
        });
  }

  static const oi2_array *named_array(const oi2_dataset &d, const oi2_table *t) {
    const oi2_text_key *name = text_key(t, "ARRNAME");
    return name ? oi2_lookup_array(&d, name->value) : nullptr;
  }

  static int stations_a_row(const oi2_table *t) {
    const oi2_item *item = column_item(t->kind, "STA_INDEX");
    return item && item->shape == OI2_FIXED ? item->count : 1;
  }

private:
  // INSNAME is a keyword, or (OI_INSPOL) a column naming one a row.
  void named_wavelength() {
    if (const oi2_text_key *name = text_key(t_, "INSNAME")) {
      const oi2_wavelength *wl = oi2_lookup_wavelength(&c_.data, name->value);
      if (!wl && !blank_required(t_, "INSNAME"))
        c_.report.add(kRefInsname, w_, "INSNAME", 0, name->value);
      else if (wl && t_->nwave > 0 && wl->head.numrec != t_->nwave)
        c_.report.add(kRefNwave, w_, "INSNAME", 0, name->value,
                      std::to_string(t_->nwave) + " channels, OI_WAVELENGTH has " +
                          std::to_string(wl->head.numrec));
      return;
    }
    const AnyColumn *col = column(t_, "INSNAME");
    if (!col)
      return;
    const auto *names = static_cast<const oi2_text *>(col->data);
    for (long row = 0; row < t_->numrec; ++row) {
      const oi2_wavelength *wl = oi2_lookup_wavelength(&c_.data, names[row]);
      if (!wl)
        c_.report.add(kRefInsname, w_, "INSNAME", row + 1, names[row]);
      else if (wl->head.numrec != t_->nwave)
        c_.report.add(kRefNwave, w_, "INSNAME", row + 1, names[row],
                      std::to_string(t_->nwave) + " channels, OI_WAVELENGTH has " +
                          std::to_string(wl->head.numrec));
    }
  }

  static IdSet station_set(const oi2_array *a) {
    IdSet ids;
    if (a->sta_index.present)
      for (long row = 0; row < a->head.numrec; ++row)
        ids.insert(a->sta_index.data[row]);
    ids.seal();
    return ids;
  }

  Context &c_;
  const oi2_table *t_;
  Where w_;
  const IdSet &targets_;
};

} // namespace

void check_references(Context &c) {
  unique_names(c, OI2_ARRAY, "ARRNAME", kUniqArrname);
  unique_names(c, OI2_WAVELENGTH, "INSNAME", kUniqInsname);
  unique_names(c, OI2_CORR, "CORRNAME", kUniqCorrname);
  const IdSet targets = target_ids(c);
  for (std::size_t i = 0; i < oi2_count(&c.data, OI2_ARRAY); ++i)
    unique_stations(c, reinterpret_cast<const oi2_array *>(oi2_nth(&c.data, OI2_ARRAY, i)));
  Jobs jobs(c);
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    const bool refs = t->kind >= OI2_VIS && t->kind != OI2_CORR;
    const oi2_array *array = refs ? TableRefs::named_array(c.data, t) : nullptr;
    jobs.add([t, refs, array, &targets](Context &own) {
      check_names(own, t);
      if (t->kind == OI2_FLUX)
        check_flux(own, t);
      if (refs)
        TableRefs(own, t, targets).names(array);
    });
    if (!refs)
      continue;
    jobs.add_rows(t, 1, [t, &targets](Context &own, long from, long to) {
      TableRefs(own, t, targets).targets(from, to);
    });
    const int n = TableRefs::stations_a_row(t);
    jobs.add_rows(t, n, [t, n, array, &targets](Context &own, long from, long to) {
      TableRefs(own, t, targets).stations(from, to, n, array);
    });
  }
  jobs.run();
}

} // namespace oifits::check

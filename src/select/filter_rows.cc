// The row criteria: which rows of a measurement table (or of OI_INSPOL)
// the target, INSNAME, ARRNAME, night, MJD, station and baseline criteria
// keep.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "filter_plan.h"
#include "observables.h"
#include "oi2_kept.h"
#include "sky.h"

namespace oifits {

// Both ends count as inside. An empty list or a NaN matches nothing, so a row with a NaN MJD fails
// an MJD criterion, yet is kept under exclude.
bool in_ranges(const std::vector<oi2_range> &ranges, double x) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [x](const oi2_range &r) { return x >= r.min && x <= r.max; });
}

std::string table_label(const oi2_table &t) {
  const char *name = t.kind == OI2_WAVELENGTH ? keyword_text(&t, "INSNAME")
                     : t.kind == OI2_ARRAY    ? keyword_text(&t, "ARRNAME")
                     : t.kind == OI2_CORR     ? keyword_text(&t, "CORRNAME")
                                              : nullptr;
  return std::string(oi2_extname(t.kind)) + (name ? " '" + std::string(name) + "'" : "") +
         " (HDU " + std::to_string(t.hdu) + ")";
}

namespace {

bool listed(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The names a station index stands for in the array: STA_NAME and TEL_NAME.
std::multimap<int32_t, std::string> station_names(const oi2_array *array) {
  std::multimap<int32_t, std::string> names;
  // With no array or no STA_INDEX in it the map stays empty and no station can match: a station
  // criterion then drops every row that has stations, or keeps them all under exclude.
  if (!array || !array->sta_index.present)
    return names;
  for (long r = 0; r < array->head.numrec; ++r) {
    if (array->sta_name.present)
      names.emplace(array->sta_index.data[r], array->sta_name.data[r]);
    if (array->tel_name.present)
      names.emplace(array->sta_index.data[r], array->tel_name.data[r]);
  }
  return names;
}

// One test per criterion the table has something for; a row is kept when
// each keeps it.
class RowTest {
public:
  // Looks up each column once, so that testing a row is only indexing. A pointer left null makes
  // keeps() skip the criterion that needs it. The arguments are held by reference and must outlive
  // the test.
  RowTest(const oi2_dataset &d, const oi2_table &t, const Criteria &c, const TargetNames &targets,
          oi2_notes *notes)
      : t_(t), c_(c), targets_(targets) {
    const char *arrname = keyword_text(&t, "ARRNAME");
    array_ = arrname ? oi2_lookup_array(&d, arrname) : nullptr;
    target_id_ = column_values<int32_t>(&t, "TARGET_ID");
    const bool inspol = t.kind == OI2_INSPOL;
    // Left null for OI_INSPOL, which switches off both the MJD and the night criterion there.
    mjd_ = inspol ? nullptr : column_values<double>(&t, "MJD");
    sta_index_ = column_values<int32_t>(&t, "STA_INDEX");
    if (const ColumnSpec *desc = column_spec(&t, "STA_INDEX"))
      per_row_ = values_per_row(desc->item, t.nwave);
    const bool t3 = t.kind == OI2_T3;
    u_ = column_values<double>(&t, t3 ? "U1COORD" : "UCOORD");
    v_ = column_values<double>(&t, t3 ? "V1COORD" : "VCOORD");
    u2_ = column_values<double>(&t, "U2COORD");
    v2_ = column_values<double>(&t, "V2COORD");
    // OI_INSPOL is matched on INSNAME row by row, from its column, so table_kept() leaves that
    // criterion to keeps().
    insname_column_ = inspol ? column_values<oi2_text>(&t, "INSNAME") : nullptr;
    if (!c.stations.empty())
      stations_ = station_names(array_);
    if (!c.nights.empty() && mjd_)
      longitude_ = night_longitude(t, array_, notes);
  }

  // Whether the table-wide criteria (INSNAME, ARRNAME) keep its rows.
  bool table_kept() const {
    const char *insname = keyword_text(&t_, "INSNAME");
    const char *arrname = keyword_text(&t_, "ARRNAME");
    // A missing keyword counts as no match, unlike a missing column, which skips its criterion.
    if (!c_.insnames.empty() && t_.kind != OI2_INSPOL &&
        !c_.keeps(insname && listed(c_.insnames, insname)))
      return false;
    return c_.arrnames.empty() || c_.keeps(arrname && listed(c_.arrnames, arrname));
  }

  // Exclude turns each criterion round separately, before they are joined: excluding target A and
  // night N drops every row of A, on any night, and every row of night N, not just the rows that
  // are both.
  bool keeps(long r) const {
    if (!c_.targets.empty() && target_id_) {
      // An id with no entry in the target names matches no target.
      auto at = targets_.find(target_id_[r]);
      if (!c_.keeps(at != targets_.end() && listed(c_.targets, at->second)))
        return false;
    }
    if (insname_column_ && !c_.insnames.empty() &&
        !c_.keeps(listed(c_.insnames, insname_column_[r])))
      return false;
    if (!c_.mjd.empty() && mjd_ && !c_.keeps(in_ranges(c_.mjd, mjd_[r])))
      return false;
    if (!c_.nights.empty() && mjd_ && !c_.keeps(in_night(mjd_[r])))
      return false;
    if (!c_.stations.empty() && sta_index_ && !c_.keeps(has_station(r)))
      return false;
    if (!c_.baseline.empty() && u_ && v_ && !c_.keeps(baselines_in_range(r)))
      return false;
    return true;
  }

private:
  bool in_night(double mjd) const {
    std::optional<long> night = local_night(mjd, longitude_);
    // An MJD that gives no night matches none of them.
    return night && std::find(c_.nights.begin(), c_.nights.end(), *night) != c_.nights.end();
  }

  bool has_station(long r) const {
    for (long k = 0; k < per_row_; ++k) {
      // Row r owns per_row_ consecutive indices: with 2 a row, row 3 reads elements 6 and 7. One
      // station listed under any of its names is enough.
      auto [first, last] = stations_.equal_range(sta_index_[r * per_row_ + k]);
      for (auto at = first; at != last; ++at)
        if (listed(c_.stations, at->second))
          return true;
    }
    return false;
  }

  // Of OI_T3, every one of its three baselines (the third the sum of the
  // first two).
  bool baselines_in_range(long r) const {
    if (!(u2_ && v2_))
      return in_ranges(c_.baseline, std::hypot(u_[r], v_[r]));
    // For baselines (30, 0) and (0, 40) the lengths are 30, 40 and 50, so a range of 25 to 45 does
    // not hold. Under exclude that row is therefore kept, as only a triangle wholly in range is
    // dropped.
    return in_ranges(c_.baseline, std::hypot(u_[r], v_[r])) &&
           in_ranges(c_.baseline, std::hypot(u2_[r], v2_[r])) &&
           in_ranges(c_.baseline, std::hypot(u_[r] + u2_[r], v_[r] + v2_[r]));
  }

  const oi2_table &t_;
  const Criteria &c_;
  const TargetNames &targets_;
  const oi2_array *array_ = nullptr;
  const int32_t *target_id_, *sta_index_;
  const double *mjd_, *u_, *v_, *u2_, *v2_;
  const oi2_text *insname_column_;
  long per_row_ = 0;
  std::multimap<int32_t, std::string> stations_;
  double longitude_ = 0.0; // of the nights, east
};

} // namespace

std::vector<long> kept_rows(const oi2_dataset &d, const oi2_table &t, const Criteria &c,
                            const TargetNames &targets, oi2_notes *notes) {
  std::vector<long> rows;
  const RowTest test(d, t, c, targets, notes);
  if (!test.table_kept())
    return rows;
  // Going upwards gives the ascending order that a plan's rows must have.
  for (long r = 0; r < t.numrec; ++r)
    if (test.keeps(r))
      rows.push_back(r);
  return rows;
}

} // namespace oifits

// What the parts of oi2_filter share: the criteria as given, and the plan
// they make of each input table (the rows and channels it keeps, the FLAG
// it is given) before anything is copied.
#ifndef OIFITS_SELECT_FILTER_PLAN_H
#define OIFITS_SELECT_FILTER_PLAN_H

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "oifits2_filter.h"

namespace oifits {

// The options, with names as they are compared.
struct Criteria {
  std::vector<std::string> targets; // normalised_name
  std::vector<std::string> targets_given; // as the caller spelled them
  std::vector<std::string> insnames, arrnames, stations;
  std::vector<long> nights;
  std::vector<oi2_range> mjd, wavelength, baseline;
  const double *snr = nullptr;
  std::vector<oi2_column_range> ranges;
  bool exclude = false, drop_flagged = false;

  bool has_rows() const {
    return !targets.empty() || !insnames.empty() || !arrnames.empty() || !stations.empty() ||
           !nights.empty() || !mjd.empty() || !baseline.empty();
  }
  bool has_values() const { return snr || !ranges.empty(); }
  // A criterion whose entries match `holds` of them keeps what it names, or
  // with exclude what it does not.
  bool keeps(bool holds) const { return holds != exclude; }
};

// Whether `x` lies in one of the ranges.
bool in_ranges(const std::vector<oi2_range> &ranges, double x);

// What becomes of one input table.
struct TablePlan {
  bool keep = true;
  bool all_rows = true;
  std::vector<long> rows;             // kept, ascending (when !all_rows)
  const std::vector<int> *channels = nullptr; // kept of its channel table; null: all
  std::vector<char> flags;            // rows.size() x nwave, where value criteria flag
  long flagged = 0;                   // cells newly flagged
};

// The channels of each OI_WAVELENGTH kept, by INSNAME, where a cut removes some.
using ChannelCuts = std::map<std::string, std::vector<int>>;

// TARGET_ID to the TARGET as compared, the first row of an id winning.
using TargetNames = std::unordered_map<int32_t, std::string>;

// The rows of a measurement table or OI_INSPOL the row criteria keep.
std::vector<long> kept_rows(const oi2_dataset &d, const oi2_table &t, const Criteria &c,
                            const TargetNames &targets, oi2_notes *notes);

// The channels of each OI_WAVELENGTH the wavelength criterion keeps.
ChannelCuts channel_cuts(const oi2_dataset &d, const Criteria &c);

// Whether every range names a numeric column of one value a row or a
// channel of some measurement table; else the failure.
bool ranges_valid(const Criteria &c, STATUS *pStatus);

// Flags the cells of the plan's rows where value criteria fail; with
// drop_flagged, removes the rows then the channels left wholly flagged
// (channels from `cuts`, which holds the kept channels of each INSNAME).
void apply_values(const oi2_dataset &d, const Criteria &c, std::vector<TablePlan> &plans,
                  ChannelCuts &cuts);

// A copy of `src` into `dst` (a record of its kind, its head zeroed) with
// only the rows (null: all) and channels (null: all) given, of every
// column block, kept column with one value a channel (noted), and stored
// form; false when out of memory, `dst` then owning what it holds.
bool cut_fields(const oi2_table *src, oi2_table *dst, const std::vector<long> *rows,
                const std::vector<int> *channels, oi2_notes *notes);

// The pairs of each kept OI_CORR left once the plans of the tables
// referring to it are made: both elements still held.
void plan_corr(const oi2_dataset &in, std::vector<TablePlan> &plans);

// Renumbers each OI_CORR copied (`copied[i]` the output table of input
// table i, or null) and the CORRINDX_* of the tables referring to it.
void rebuild_corr(const oi2_dataset &in, const std::vector<TablePlan> &plans,
                  const std::vector<oi2_table *> &copied, oi2_notes *notes);

// "OI_VIS2 (HDU 6)", and with its name ("OI_WAVELENGTH 'H' (HDU 3)").
std::string table_label(const oi2_table &t);

} // namespace oifits

#endif

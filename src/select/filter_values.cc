// The value criteria: FLAG set where the signal-to-noise ratio or a
// column's range fails, no value changed; and, when asked, the rows and
// then the channels left wholly flagged removed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "diagnostics.h"
#include "filter_plan.h"
#include "observables.h"
#include "oi2_kept.h"

namespace oifits {
namespace {

constexpr oi2_kind kMeasurements[] = {OI2_VIS, OI2_VIS2, OI2_T3, OI2_FLUX};

// The layout's column of that name (without case) in a kind, or null.
const ColumnSpec *spec_in(oi2_kind kind, const char *name) {
  const Kind &k = kind_of(kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (strcasecmp(k.columns[i].item.name, name) == 0)
      return &k.columns[i];
  return nullptr;
}

double value_at(const void *block, oi2_type type, long i) {
  switch (type) {
  case OI2_INT:
    return static_cast<const int32_t *>(block)[i];
  case OI2_FLOAT:
    return static_cast<const float *>(block)[i];
  case OI2_BOOL:
    return static_cast<const char *>(block)[i];
  default:
    return static_cast<const double *>(block)[i];
  }
}

// One value criterion over a table's cells: a signal-to-noise threshold
// or the ranges of one column.
struct CellTest {
  // Signal to noise: the observables' values and errors.
  std::vector<std::pair<const double *, const double *>> snr;
  // A range: the column's block, type and whether it has a value a channel.
  const void *block = nullptr;
  oi2_type type = OI2_DOUBLE;
  bool per_channel = false;
  std::vector<oi2_range> ranges;

  bool holds(const Criteria &c, long row, int channel, int nwave) const {
    const long cell = row * nwave + channel;
    if (!block) {
      for (auto [value, error] : snr)
        if (!(error[cell] > 0 && std::fabs(value[cell]) / error[cell] >= *c.snr))
          return false;
      return true;
    }
    return in_ranges(ranges, value_at(block, type, per_channel ? cell : row));
  }
};

std::vector<CellTest> cell_tests(const oi2_table &t, const Criteria &c) {
  std::vector<CellTest> tests;
  if (c.snr) {
    CellTest snr;
    for (const Observable &o : kObservables) {
      const double *value = o.snr ? observable_values(&t, o) : nullptr;
      const double *error = value ? observable_errors(&t, o) : nullptr;
      if (value && error)
        snr.snr.push_back({value, error});
    }
    if (!snr.snr.empty())
      tests.push_back(snr);
  }
  // The ranges of one column hold together as one criterion.
  std::vector<std::string> done;
  for (const oi2_column_range &r : c.ranges) {
    const ColumnSpec *desc = spec_in(t.kind, r.column);
    if (!desc || std::find(done.begin(), done.end(), desc->item.name) != done.end())
      continue;
    done.push_back(desc->item.name);
    CellTest test;
    test.block = column_block(&t, desc->item.name);
    if (!test.block)
      continue;
    test.type = desc->item.type;
    test.per_channel = desc->item.shape == OI2_PER_CHANNEL;
    for (const oi2_column_range &same : c.ranges)
      if (spec_in(t.kind, same.column) == desc)
        test.ranges.push_back({same.min, same.max});
    tests.push_back(test);
  }
  return tests;
}

// The FLAG of the plan's rows, with what the value criteria flag.
void flag_cells(const oi2_table &t, const Criteria &c, TablePlan &plan) {
  const std::vector<CellTest> tests = cell_tests(t, c);
  const char *flag = column_values<char>(&t, "FLAG");
  const int nw = t.nwave;
  plan.flags.assign(plan.rows.size() * std::size_t(nw), 0);
  for (std::size_t i = 0; i < plan.rows.size(); ++i)
    for (int ch = 0; ch < nw; ++ch) {
      const long r = plan.rows[i];
      char &cell = plan.flags[i * std::size_t(nw) + std::size_t(ch)];
      cell = flag && flag[r * nw + ch];
      for (const CellTest &test : tests)
        if (!cell && !c.keeps(test.holds(c, r, ch, nw))) {
          cell = 1;
          ++plan.flagged;
        }
    }
}

// Whether plan row i is flagged at channel ch.
bool flagged(const oi2_table &t, const TablePlan &plan, std::size_t i, int ch) {
  if (!plan.flags.empty())
    return plan.flags[i * std::size_t(t.nwave) + std::size_t(ch)];
  const char *flag = column_values<char>(&t, "FLAG");
  return flag && flag[plan.rows[i] * t.nwave + ch];
}

// The channels of a table of nwave channels on INSNAME that are kept:
// those of the cut, or every one (also where the cut is of a channel table
// of another size).
std::vector<int> kept_channels(const ChannelCuts &cuts, const char *insname, int nwave) {
  auto at = insname ? cuts.find(insname) : cuts.end();
  if (at != cuts.end() && std::all_of(at->second.begin(), at->second.end(),
                                      [nwave](int ch) { return ch < nwave; }))
    return at->second;
  std::vector<int> all(static_cast<std::size_t>(nwave));
  for (int ch = 0; ch < nwave; ++ch)
    all[std::size_t(ch)] = ch;
  return all;
}

void drop_flagged_rows(const oi2_table &t, TablePlan &plan, const std::vector<int> &channels) {
  std::vector<long> rows;
  std::vector<char> flags;
  for (std::size_t i = 0; i < plan.rows.size(); ++i) {
    bool all = true;
    for (int ch : channels)
      all = all && flagged(t, plan, i, ch);
    if (all)
      continue;
    rows.push_back(plan.rows[i]);
    if (!plan.flags.empty())
      flags.insert(flags.end(), plan.flags.begin() + long(i) * t.nwave,
                   plan.flags.begin() + long(i + 1) * t.nwave);
  }
  plan.rows.swap(rows);
  plan.flags.swap(flags);
}

// The channels of an INSNAME flagged in every row left of every table on it.
void drop_flagged_channels(const oi2_dataset &d, std::vector<TablePlan> &plans,
                           ChannelCuts &cuts) {
  for (std::size_t w = 0; w < oi2_count(&d, OI2_WAVELENGTH); ++w) {
    const oi2_table &wl = *oi2_nth(&d, OI2_WAVELENGTH, w);
    const char *insname = keyword_text(&wl, "INSNAME");
    if (!insname)
      continue;
    std::vector<int> channels = kept_channels(cuts, insname, int(wl.numrec)), left;
    bool seen = false;
    for (int ch : channels) {
      bool all = true;
      for (std::size_t i = 0; i < d.ntables && all; ++i) {
        const oi2_table &t = *d.tables[i];
        const char *name = keyword_text(&t, "INSNAME");
        if (!is_measurement(t.kind) || !plans[i].keep || !name || std::strcmp(name, insname) ||
            t.nwave != wl.numrec)
          continue;
        for (std::size_t r = 0; r < plans[i].rows.size() && all; ++r) {
          seen = true;
          all = flagged(t, plans[i], r, ch);
        }
      }
      if (!all)
        left.push_back(ch);
    }
    if (seen && left.size() != channels.size())
      cuts[insname] = left;
  }
}

} // namespace

bool ranges_valid(const Criteria &c, STATUS *pStatus) {
  for (const oi2_column_range &r : c.ranges) {
    bool found = false;
    for (oi2_kind kind : kMeasurements) {
      const ColumnSpec *desc = r.column ? spec_in(kind, r.column) : nullptr;
      found = found || (desc && desc->item.type != OI2_STRING &&
                        desc->item.type != OI2_COMPLEX &&
                        (desc->item.shape == OI2_SCALAR || desc->item.shape == OI2_PER_CHANNEL));
    }
    if (!found) {
      fail(pStatus, BAD_OPTION,
           ("no measurement table has a numeric column " + std::string(r.column ? r.column : "") +
            " of one value a row or a channel")
               .c_str());
      return false;
    }
  }
  return true;
}

void apply_values(const oi2_dataset &d, const Criteria &c, std::vector<TablePlan> &plans,
                  ChannelCuts &cuts) {
  for (std::size_t i = 0; i < d.ntables; ++i) {
    const oi2_table &t = *d.tables[i];
    if (!is_measurement(t.kind) || !plans[i].keep)
      continue;
    if (c.has_values())
      flag_cells(t, c, plans[i]);
    if (c.drop_flagged)
      drop_flagged_rows(t, plans[i],
                        kept_channels(cuts, keyword_text(&t, "INSNAME"), t.nwave));
  }
  if (c.drop_flagged)
    drop_flagged_channels(d, plans, cuts);
}

} // namespace oifits

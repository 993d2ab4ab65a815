// Values: dates and their agreement with MJD, the bounds of columns
// (wavelengths, TIME, MJD, indexes, CORR ...), errors, non-finite data, the
// array's centre, polynomial orders, OI_INSPOL's times (2005 §6; 2017 §4-5).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "check.h"

namespace oifits::check {
namespace {

// The MJD of an observation more than this before DATE-OBS's day or after
// its end is not on that day (a margin for times taken mid-exposure).
constexpr double kMjdMargin = 1.0 / 24;
// MJD from 1933 to 2150: days outside are wrong units or a lost epoch.
constexpr double kMjdFirst = 27073, kMjdLast = 106696;

// Enough digits for an MJD; EFF_WAVE, stored as float, gives 7.
std::string number(double v, int digits = 10) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

std::string channel(int k) { return "channel " + std::to_string(k + 1); }

// A date keyword; DATE-OBS of a table may not carry a time.
bool check_date(Context &c, Where w, const oi2_text_key &key, const char *name,
                bool time_allowed, long *mjd) {
  if (!key.present || blank(key.value)) // a blank one is key.blank's
    return false;
  bool time = false;
  if (!parse_date(key.value, mjd, &time)) {
    c.report.add(kDateFormat, w, name, 0, key.value);
    return false;
  }
  if (time && !time_allowed)
    c.report.add(kDateTime, w, name, 0, key.value);
  return true;
}

void check_mjd(Context &c, const oi2_table *t, Where w, long day) {
  const AnyColumn *col = column(t, "MJD");
  if (!col)
    return;
  const auto *mjd = static_cast<const double *>(col->data);
  long first = -1;
  double least = 0; // mjd[first], held apart: no load waits on the last row's
  for (long row = 0; row < t->numrec; ++row)
    if (std::isfinite(mjd[row]) && (first < 0 || mjd[row] < least)) {
      first = row;
      least = mjd[row];
    }
  if (first >= 0 && least >= kMjdFirst && least <= kMjdLast && // else value.mjd
      (least < day - kMjdMargin || least >= day + 1 + kMjdMargin))
    c.report.add(kDateMjd, w, "MJD", first + 1, number(least),
                 "DATE-OBS is MJD " + std::to_string(day));
}

// The channels of one row that fail a test: the first, and how many.
struct Bad {
  int first = -1, count = 0;
  void add(int k) {
    if (count++ == 0)
      first = k;
  }
};

// One finding a row and column at most: its first channel, and how many.
void add_row(Context &c, Where w, const char *name, long row, const Bad &bad,
             const double *cells, Rule r) {
  if (bad.count == 0 || !c.report.room(r, w, name))
    return;
  const double value = cells[bad.first];
  std::string detail = channel(bad.first);
  if (bad.count > 1)
    detail += " and " + std::to_string(bad.count - 1) + " more";
  c.report.add(r, w, name, row + 1, number(value), detail);
}

// A data column and the column of its errors (the layout pairs them): data
// finite, errors positive or NaN (not measured).  The standard does not
// forbid an error of zero, but it gives a datum infinite weight.
void check_rows(Context &c, const oi2_table *t, Where w, const ColumnSpec &p, const double *v,
                const double *e, const char *flag, long from, long to) {
  const int n = t->nwave;
  for (long row = from; row < to; ++row) {
    const long at = row * n;
    Bad bad_value, bad_error, zero_error;
    for (int k = 0; k < n; ++k) {
      if (flag && flag[at + k])
        continue;
      if (v && !std::isfinite(v[at + k]))
        bad_value.add(k);
      if (e && !(e[at + k] > 0) && !std::isnan(e[at + k]))
        (e[at + k] == 0 ? zero_error : bad_error).add(k);
      else if (e && std::isinf(e[at + k]))
        bad_error.add(k);
    }
    add_row(c, w, p.item.name, row, bad_value, v + at, kNonFinite);
    add_row(c, w, p.error, row, bad_error, e + at, kError);
    add_row(c, w, p.error, row, zero_error, e + at, kErrorZero);
  }
}

// Whether values [from, to) of the blocks are sound where FLAG is false:
// one pass without branches, which the compiler can vectorise, for the
// blocks the table has (clang cannot clone a template for AVX2).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define OIFITS_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define OIFITS_WIDE_VECTORS
#endif
template <bool kData, bool kErrors, bool kFlags>
OIFITS_WIDE_VECTORS bool sound(const double *v, const double *e, const char *flag, long from,
                               long to) {
  int bad = 0;
  for (long i = from; i < to; ++i) {
    int good = 1;
    if constexpr (kData)
      good &= v[i] - v[i] == 0; // false for infinities and NaN
    if constexpr (kErrors)
      good &= ((e[i] > 0) & (e[i] < HUGE_VAL)) | (e[i] != e[i]);
    if constexpr (kFlags)
      good |= flag[i] != 0;
    bad |= good ^ 1;
  }
  return bad == 0;
}

using Sound = bool (*)(const double *, const double *, const char *, long, long);
template <bool kData, bool kErrors>
Sound sound_for(const char *flag) {
  return flag ? sound<kData, kErrors, true> : sound<kData, kErrors, false>;
}
Sound sound_for(const double *v, const double *e, const char *flag) {
  if (v && e)
    return sound_for<true, true>(flag);
  return v ? sound_for<true, false>(flag) : sound_for<false, true>(flag);
}

// A data column and the column of its errors (the layout pairs them): data
// finite, errors positive or NaN (not measured).  The standard does not
// forbid an error of zero, but it gives a datum infinite weight.  Rows are
// taken a block at a time, and looked at one by one only in a block that
// has a fault.
void check_pair(Context &c, const oi2_table *t, Where w, const ColumnSpec &p, const char *flag,
                long first, long end) {
  const AnyColumn *data = column(t, p.item.name), *error = column(t, p.error);
  const auto *v = data ? static_cast<const double *>(data->data) : nullptr;
  const auto *e = error ? static_cast<const double *>(error->data) : nullptr;
  if (!v && !e)
    return;
  const Sound block_sound = sound_for(v, e, flag);
  constexpr long kRows = 256;
  for (long from = first; from < end; from += kRows) {
    const long to = std::min(end, from + kRows);
    if (!block_sound(v, e, flag, from * t->nwave, to * t->nwave))
      check_rows(c, t, w, p, v, e, flag, from, to);
  }
}

constexpr unsigned R1 = 1u << 1, R2 = 1u << 2, R12 = R1 | R2;
constexpr double kInf = HUGE_VAL;

// The values a column's cells may take: a value outside [low, high] (or
// at low when low is open) is reported, NaN aside.  A row's value fails
// only the first bound of its column it breaks: one finding per fault.
struct Bound {
  oi2_kind kind; // OI2_NKINDS: every data table (OI_VIS ... OI_FLUX)
  const char *column;
  Rule rule;
  unsigned revisions; // of the table
  double low, high;
  bool open_low;
};
constexpr Bound kBounds[] = {
    {OI2_NKINDS, "TIME", kTime, R2, 0, 0, false}, // revision 2 keeps TIME at 0
    {OI2_NKINDS, "INT_TIME", kIntTime, R12, 0, kInf, false},
    {OI2_NKINDS, "MJD", kMjd, R12, kMjdFirst, kMjdLast, false},
    {OI2_WAVELENGTH, "EFF_WAVE", kEffWave, R12, 0, kInf, true},
    {OI2_WAVELENGTH, "EFF_WAVE", kEffWaveRange, R12, 1e-7, 2e-5, false},
    {OI2_WAVELENGTH, "EFF_BAND", kEffBand, R12, 0, kInf, true},
    {OI2_TARGET, "TARGET_ID", kTargetId, R12, 1, kInf, false},
    {OI2_ARRAY, "STA_INDEX", kStaIndex, R12, 1, kInf, false},
    {OI2_ARRAY, "DIAMETER", kDiameter, R12, 0, kInf, false},
    {OI2_CORR, "CORR", kCorrValue, R12, -1, 1, false},
};

bool applies(const Bound &b, const oi2_table *t) {
  const bool data = t->kind >= OI2_VIS && t->kind <= OI2_FLUX;
  return (b.kind == t->kind || (b.kind == OI2_NKINDS && data)) &&
         (b.revisions & (1u << layout_revision(t)));
}

bool outside(const Bound &b, double v) {
  return (v < b.low) | (v > b.high) | (b.open_low & (v == b.low)); // without branches
}

// The rows of [from, to) whose first bound broken is bound i.
template <class T>
long first_broken(const Bound *bounds, int i, const T *cells, long from, long to) {
  long count = 0;
  for (long row = from; row < to; ++row) {
    const double v = double(cells[row]);
    bool before = false;
    for (int j = 0; j < i; ++j)
      before |= outside(bounds[j], v);
    count += outside(bounds[i], v) & !before;
  }
  return count;
}

template <class T>
void check_bounds(Context &c, Where w, const Bound *bounds, int n, const T *cells, int digits,
                  long from, long to) {
  n = std::min(n, kMostRules);
  std::size_t tallies[kMostRules];
  for (int i = 0; i < n; ++i)
    tallies[i] = c.report.tally(bounds[i].rule, w, bounds[i].column);
  by_blocks(
      c.report, tallies, n, from, to,
      [&](long first, long last, long *faults) {
        for (int i = 0; i < n; ++i)
          faults[i] = first_broken(bounds, i, cells, first, last);
      },
      [&](long first, long last) {
        for (long row = first; row < last; ++row) {
          const double v = double(cells[row]);
          for (int i = 0; i < n; ++i)
            if (outside(bounds[i], v)) {
              if (c.report.room(tallies[i]))
                c.report.add(bounds[i].rule, w, bounds[i].column, row + 1, number(v, digits));
              break;
            }
        }
      });
}

template <class T>
void add_bounds(Jobs &jobs, const oi2_table *t, Where w, const Bound *bounds, int n,
                const void *data, int digits) {
  jobs.add_rows(t, 1, [=](Context &own, long from, long to) {
    check_bounds(own, w, bounds, n, static_cast<const T *>(data), digits, from, to);
  });
}

// The bounds of each column of the table, a column's bounds together.
void check_bounds(Jobs &jobs, const oi2_table *t, Where w) {
  constexpr int kNBounds = sizeof kBounds / sizeof *kBounds;
  for (int i = 0; i < kNBounds; ++i) {
    if (!applies(kBounds[i], t) ||
        (i > 0 && applies(kBounds[i - 1], t) &&
         std::strcmp(kBounds[i - 1].column, kBounds[i].column) == 0))
      continue; // not this table's, or checked with the bound before
    int n = 1;
    while (i + n < kNBounds && applies(kBounds[i + n], t) &&
           std::strcmp(kBounds[i + n].column, kBounds[i].column) == 0)
      ++n;
    const AnyColumn *col = column(t, kBounds[i].column);
    if (!col)
      continue;
    switch (column_item(t->kind, kBounds[i].column)->type) {
    case OI2_INT:
      add_bounds<int32_t>(jobs, t, w, kBounds + i, n, col->data, 10);
      break;
    case OI2_FLOAT:
      add_bounds<float>(jobs, t, w, kBounds + i, n, col->data, 7);
      break;
    case OI2_DOUBLE:
      add_bounds<double>(jobs, t, w, kBounds + i, n, col->data, 10);
      break;
    default:
      break;
    }
  }
}

void check_date_obs(Context &c, const oi2_table *t) {
  const Where w = where_of(c.data, t);
  long day;
  if (const oi2_text_key *date = text_key(t, "DATE-OBS"))
    if (check_date(c, w, *date, "DATE-OBS", false, &day))
      check_mjd(c, t, w, day);
}

void check_pairs(Jobs &jobs, const oi2_table *t, Where w) {
  const AnyColumn *flags = column(t, "FLAG");
  const char *flag = flags ? static_cast<const char *>(flags->data) : nullptr;
  const Kind &k = kind_of(t->kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (k.columns[i].error)
      jobs.add_rows(t, std::max(1, t->nwave),
                    [t, w, &p = k.columns[i], flag](Context &own, long from, long to) {
                      check_pair(own, t, w, p, flag, from, to);
                    });
}

// The polynomial orders of differential VISAMP and VISPHI.
void check_orders(Context &c, const oi2_vis *t) {
  const Where w = where_of(c.data, &t->head);
  if (t->amporder.present && t->amporder.value < 0)
    c.report.add(kOrder, w, "AMPORDER", 0, std::to_string(t->amporder.value));
  if (t->phiorder.present && t->phiorder.value < 0)
    c.report.add(kOrder, w, "PHIORDER", 0, std::to_string(t->phiorder.value));
}

// The array's centre, in metres from the Earth's centre, lies within some
// kilometres of the surface (radii 6357-6378 km; observatories up to 5 km).
void check_array_centre(Context &c, const oi2_array *a) {
  if (!a->arrayx.present || !a->arrayy.present || !a->arrayz.present || !a->frame.present ||
      std::strcmp(a->frame.value, "GEOCENTRIC") != 0)
    return;
  const double r = std::sqrt(a->arrayx.value * a->arrayx.value +
                             a->arrayy.value * a->arrayy.value +
                             a->arrayz.value * a->arrayz.value);
  if (!(r > 6.35e6 && r < 6.39e6))
    c.report.add(kArrayXyz, where_of(c.data, &a->head), "ARRAYX", 0, number(r, 7),
                 "distance from the Earth's centre, m");
}

void check_inspol(Context &c, const oi2_inspol *t) {
  const Where w = where_of(c.data, &t->head);
  long day;
  if (t->date_obs.present)
    check_date(c, w, t->date_obs, "DATE-OBS", false, &day);
  if (!t->mjd_obs.present || !t->mjd_end.present)
    return;
  for (long row = 0; row < t->head.numrec; ++row)
    if (t->mjd_obs.data[row] > t->mjd_end.data[row] && c.report.room(kInspolMjd, w, "MJD_OBS"))
      c.report.add(kInspolMjd, w, "MJD_OBS", row + 1, number(t->mjd_obs.data[row]),
                   "MJD_END " + number(t->mjd_end.data[row]));
}

// What a table's values must be, but the bounds of its columns and its
// pairs of data and errors.
void check_table(Context &c, const oi2_table *t) {
  switch (t->kind) {
  case OI2_ARRAY:
    check_array_centre(c, reinterpret_cast<const oi2_array *>(t));
    break;
  case OI2_VIS:
    check_orders(c, reinterpret_cast<const oi2_vis *>(t));
    check_date_obs(c, t);
    break;
  case OI2_VIS2:
  case OI2_T3:
  case OI2_FLUX:
    check_date_obs(c, t);
    break;
  case OI2_INSPOL:
    check_inspol(c, reinterpret_cast<const oi2_inspol *>(t));
    break;
  default:
    break;
  }
}

} // namespace

void check_values(Context &c) {
  long day;
  if (c.revision == 2) { // revision 1 defines no primary-header keywords
    check_date(c, kPrimary, c.data.primary.date, "DATE", true, &day);
    check_date(c, kPrimary, c.data.primary.date_obs, "DATE-OBS", true, &day);
  }
  Jobs jobs(c);
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    const Where w = where_of(c.data, t);
    check_bounds(jobs, t, w);
    jobs.add([t](Context &own) { check_table(own, t); });
    if (t->kind >= OI2_VIS && t->kind <= OI2_FLUX) // the data tables
      check_pairs(jobs, t, w);
  }
  jobs.run();
}

} // namespace oifits::check

// Values: dates and their agreement with MJD, wavelengths, errors, TIME,
// non-finite data, target numbers (2005 §6; 2017 §4-5).
#include <cmath>
#include <cstdio>
#include <vector>

#include "check.h"

namespace oifits::check {
namespace {

// The MJD of an observation more than this before DATE-OBS's day or after
// its end is not on that day (a margin for times taken mid-exposure).
constexpr double kMjdMargin = 1.0 / 24;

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
  if (!key.present)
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
  for (long row = 0; row < t->numrec; ++row)
    if (std::isfinite(mjd[row]) && (first < 0 || mjd[row] < mjd[first]))
      first = row;
  if (first >= 0 && (mjd[first] < day - kMjdMargin || mjd[first] >= day + 1 + kMjdMargin))
    c.report.add(kDateMjd, w, "MJD", first + 1, number(mjd[first]),
                 "DATE-OBS is MJD " + std::to_string(day));
}

// One finding a row and column at most: its first channel, and how many.
void add_row(Context &c, Where w, const char *name, long row, const std::vector<int> &bad,
             double value, Rule r) {
  if (bad.empty())
    return;
  std::string detail = channel(bad[0]);
  if (bad.size() > 1)
    detail += " and " + std::to_string(bad.size() - 1) + " more";
  c.report.add(r, w, name, row + 1, number(value), detail);
}

// A data column and the column of its errors (the layout pairs them).
void check_pair(Context &c, const oi2_table *t, Where w, const ColumnSpec &p,
                const char *flag) {
  const AnyColumn *data = column(t, p.item.name), *error = column(t, p.error);
  const auto *v = data ? static_cast<const double *>(data->data) : nullptr;
  const auto *e = error ? static_cast<const double *>(error->data) : nullptr;
  std::vector<int> bad_value, bad_error;
  for (long row = 0; row < t->numrec; ++row) {
    const long at = row * t->nwave;
    bad_value.clear();
    bad_error.clear();
    for (int k = 0; k < t->nwave; ++k) {
      if (flag && flag[at + k])
        continue;
      if (v && !std::isfinite(v[at + k]))
        bad_value.push_back(k);
      if (e && !(e[at + k] > 0) && !std::isnan(e[at + k]))
        bad_error.push_back(k);
    }
    if (v && !bad_value.empty())
      add_row(c, w, p.item.name, row, bad_value, v[at + bad_value[0]], kNonFinite);
    if (e && !bad_error.empty())
      add_row(c, w, p.error, row, bad_error, e[at + bad_error[0]], kError);
  }
}

void check_time(Context &c, const oi2_table *t, Where w) {
  const AnyColumn *col = column(t, "TIME");
  if (!col || layout_revision(t) < 2)
    return;
  const auto *time = static_cast<const double *>(col->data);
  for (long row = 0; row < t->numrec; ++row)
    if (time[row] != 0)
      c.report.add(kTime, w, "TIME", row + 1, number(time[row]));
}

void check_data(Context &c, const oi2_table *t) {
  const Where w = where_of(c.data, t);
  long day;
  if (const oi2_text_key *date = text_key(t, "DATE-OBS"))
    if (check_date(c, w, *date, "DATE-OBS", false, &day))
      check_mjd(c, t, w, day);
  const AnyColumn *flag = column(t, "FLAG");
  const Kind &k = kind_of(t->kind);
  for (int i = 0; i < k.ncolumns; ++i)
    if (k.columns[i].error)
      check_pair(c, t, w, k.columns[i], flag ? static_cast<const char *>(flag->data) : nullptr);
  check_time(c, t, w);
}

void check_wavelength(Context &c, const oi2_wavelength *t) {
  if (!t->eff_wave.present)
    return;
  const Where w = where_of(c.data, &t->head);
  for (long row = 0; row < t->head.numrec; ++row) {
    const double v = t->eff_wave.data[row];
    if (!(v > 0))
      c.report.add(kEffWave, w, "EFF_WAVE", row + 1, number(v, 7));
    else if (v < 1e-7 || v > 2e-5)
      c.report.add(kEffWaveRange, w, "EFF_WAVE", row + 1, number(v, 7));
  }
}

void check_target(Context &c, const oi2_target *t) {
  if (!t->target_id.present || layout_revision(&t->head) < 2)
    return;
  const Where w = where_of(c.data, &t->head);
  for (long row = 0; row < t->head.numrec; ++row)
    if (t->target_id.data[row] < 1)
      c.report.add(kTargetId, w, "TARGET_ID", row + 1, std::to_string(t->target_id.data[row]));
}

} // namespace

void check_values(Context &c) {
  long day;
  if (c.revision == 2) { // revision 1 defines no primary-header keywords
    check_date(c, kPrimary, c.data.primary.date, "DATE", true, &day);
    check_date(c, kPrimary, c.data.primary.date_obs, "DATE-OBS", true, &day);
  }
  for (std::size_t i = 0; i < c.data.ntables; ++i) {
    const oi2_table *t = c.data.tables[i];
    switch (t->kind) {
    case OI2_TARGET:
      check_target(c, reinterpret_cast<const oi2_target *>(t));
      break;
    case OI2_WAVELENGTH:
      check_wavelength(c, reinterpret_cast<const oi2_wavelength *>(t));
      break;
    case OI2_VIS:
    case OI2_VIS2:
    case OI2_T3:
    case OI2_FLUX:
      check_data(c, t);
      break;
    case OI2_INSPOL:
      if (const oi2_text_key *date = text_key(t, "DATE-OBS"))
        check_date(c, where_of(c.data, t), *date, "DATE-OBS", false, &day);
      break;
    default:
      break;
    }
  }
}

} // namespace oifits::check

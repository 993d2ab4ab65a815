// The one formatter of the dataset summary's lines.
#include "summary_lines.h"

#include <cstdarg>
#include <cstdio>

namespace oifits {
namespace {

void append(std::string &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &s, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::size_t old = s.size();
    s.resize(old + n + 1);
    std::vsnprintf(&s[old], n + 1, format, again);
    s.resize(old + n);
  }
  va_end(again);
}

// The extremes compared in single precision from 1e11 and 0, so that a NaN
// is never taken and a table without channels shows the start values.
struct Range {
  float min = 1e11f, max = 0.0f;
};

Range wavelength_range(const float *eff_wave, long channels) {
  Range r;
  for (long k = 0; eff_wave && k < channels; ++k) {
    if (r.min > eff_wave[k])
      r.min = eff_wave[k];
    if (eff_wave[k] > r.max)
      r.max = eff_wave[k];
  }
  return r;
}

void append_table(std::string &s, const SummaryTable &t) {
  switch (t.kind) {
  case OI2_ARRAY:
    append(s, "    ARRNAME='%s'  %ld elements\n", t.arrname, t.rows);
    return;
  case OI2_WAVELENGTH: {
    Range r = wavelength_range(t.eff_wave, t.rows);
    append(s, "    INSNAME='%s'  %ld channels  %7.1f-%7.1fnm\n", t.insname, t.rows,
           1e9 * r.min, 1e9 * r.max);
    return;
  }
  case OI2_CORR:
    append(s, "    CORRNAME='%s'  NDATA=%d  %ld elements\n", t.corrname, t.size, t.rows);
    return;
  case OI2_VIS:
  case OI2_VIS2:
  case OI2_T3:
    append(s, "    INSNAME='%s'  ARRNAME='%s'  DATE_OBS=%s\n", t.insname, t.arrname,
           t.date_obs);
    break;
  case OI2_FLUX:
    append(s, "    INSNAME='%s'  ARRNAME='%s'  DATE_OBS=%s  CALSTAT=%s\n", t.insname,
           t.arrname, t.date_obs, t.calstat);
    break;
  case OI2_INSPOL:
    append(s, "    ARRNAME='%s'  DATE_OBS=%s  NPOL=%d\n", t.arrname, t.date_obs, t.size);
    break;
  default: // the primary header and the targets have no lines
    return;
  }
  append(s, "     %5ld records x %3d wavebands\n", t.rows, t.wavebands);
}

} // namespace

std::string format_summary(const std::vector<SummarySection> &sections) {
  std::string s = "OIFITS data:\n";
  for (const SummarySection &section : sections) {
    append(s, "  %lld %s tables:\n", section.count, oi2_extname(section.kind));
    for (const SummaryTable &table : section.tables)
      append_table(s, table);
  }
  return s;
}

} // namespace oifits

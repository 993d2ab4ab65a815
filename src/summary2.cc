// The summary of a revision-2 dataset: the same lines as the revision-1
// summary for the tables both have, then the tables only revision 2 has.
#include "oifits2_summary.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The attribute has the compiler check each call's arguments against its format; it sits on a
// separate declaration because GCC does not take it on a definition.
void append(std::string &s, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: once to measure, once to write. The first vsnprintf uses up `args`, hence the
// copy for the second.
void append(std::string &s, const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::size_t old = s.size();
  // One byte extra for the terminator vsnprintf writes, dropped again below: 13 characters plus a
  // 21-character line grow to 35, then settle at 34.
  s.resize(old + n + 1);
  std::vsnprintf(&s[old], n + 1, format, again);
  va_end(again);
  s.resize(old + n);
}

// A keyword's text, "" when the table lacks it (as the revision-1 records
// hold an absent ARRNAME).
const char *text(const oi2_text_key &key) { return key.present ? key.value : ""; }

// The cast is right only when T is the record type of `kind`, and `i` must be below oi2_count for
// that kind.
template <class T> const T &nth(const oi2_dataset *d, oi2_kind kind, std::size_t i) {
  return *reinterpret_cast<const T *>(oi2_nth(d, kind, i));
}

void arrays(std::string &s, const oi2_dataset *d) {
  std::size_t n = oi2_count(d, OI2_ARRAY);
  append(s, "  %zu OI_ARRAY tables:\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto &a = nth<oi2_array>(d, OI2_ARRAY, i);
    append(s, "    ARRNAME='%s'  %ld elements\n", text(a.arrname), a.head.numrec);
  }
}

// Float extremes as the revision-1 summary finds them.
void wavelengths(std::string &s, const oi2_dataset *d) {
  std::size_t n = oi2_count(d, OI2_WAVELENGTH);
  append(s, "  %zu OI_WAVELENGTH tables:\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto &w = nth<oi2_wavelength>(d, OI2_WAVELENGTH, i);
    float min = 1e11f, max = 0.0f;
    // A wavelength table has one row per channel, so numrec is the channel count. Without an
    // EFF_WAVE column the loop does not run and the starting extremes are printed.
    for (long k = 0; w.eff_wave.data && k < w.head.numrec; ++k) {
      if (min > w.eff_wave.data[k])
        min = w.eff_wave.data[k];
      if (w.eff_wave.data[k] > max)
        max = w.eff_wave.data[k];
    }
    append(s, "    INSNAME='%s'  %ld channels  %7.1f-%7.1fnm\n", text(w.insname),
           w.head.numrec, 1e9 * min, 1e9 * max);
  }
}

// Takes a long and then an int, matching numrec and nwave; measurements, fluxes and polarisations
// share it.
const char *const kRecords = "     %5ld records x %3d wavebands\n";

// T and `kind` must name the same table type: T picks the fields, `kind` the records and the
// heading.
template <class T> void measurements(std::string &s, const oi2_dataset *d, oi2_kind kind) {
  std::size_t n = oi2_count(d, kind);
  append(s, "  %zu %s tables:\n", n, oi2_extname(kind));
  for (std::size_t i = 0; i < n; ++i) {
    const T &t = nth<T>(d, kind, i);
    append(s, "    INSNAME='%s'  ARRNAME='%s'  DATE_OBS=%s\n", text(t.insname),
           text(t.arrname), text(t.date_obs));
    append(s, kRecords, t.head.numrec, t.head.nwave);
  }
}

// Kept apart from measurements because its line also shows CALSTAT.
void fluxes(std::string &s, const oi2_dataset *d) {
  std::size_t n = oi2_count(d, OI2_FLUX);
  append(s, "  %zu OI_FLUX tables:\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto &f = nth<oi2_flux>(d, OI2_FLUX, i);
    append(s, "    INSNAME='%s'  ARRNAME='%s'  DATE_OBS=%s  CALSTAT=%s\n",
           text(f.insname), text(f.arrname), text(f.date_obs), text(f.calstat));
    append(s, kRecords, f.head.numrec, f.head.nwave);
  }
}

// NDATA is the size of the matrix, while the element count is the number of rows, one per stored
// correlation. An absent NDATA prints as 0.
void correlations(std::string &s, const oi2_dataset *d) {
  std::size_t n = oi2_count(d, OI2_CORR);
  append(s, "  %zu OI_CORR tables:\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto &c = nth<oi2_corr>(d, OI2_CORR, i);
    append(s, "    CORRNAME='%s'  NDATA=%d  %ld elements\n", text(c.corrname),
           c.ndata.present ? c.ndata.value : 0, c.head.numrec);
  }
}

// No INSNAME on this line: in OI_INSPOL it is a column, which may differ from row to row, not a
// keyword.
void polarisations(std::string &s, const oi2_dataset *d) {
  std::size_t n = oi2_count(d, OI2_INSPOL);
  append(s, "  %zu OI_INSPOL tables:\n", n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto &p = nth<oi2_inspol>(d, OI2_INSPOL, i);
    append(s, "    ARRNAME='%s'  DATE_OBS=%s  NPOL=%d\n", text(p.arrname),
           text(p.date_obs), p.npol.present ? p.npol.value : 0);
    append(s, kRecords, p.head.numrec, p.head.nwave);
  }
}

} // namespace

// The caller releases the result with free; it is null when malloc fails.
char *oi2_format_summary(const oi2_dataset *pData) {
  std::string s = "OIFITS data:\n";
  arrays(s, pData);
  wavelengths(s, pData);
  measurements<oi2_vis>(s, pData, OI2_VIS);
  measurements<oi2_vis2>(s, pData, OI2_VIS2);
  measurements<oi2_t3>(s, pData, OI2_T3);
  fluxes(s, pData);
  correlations(s, pData);
  polarisations(s, pData);
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  if (out)
    std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

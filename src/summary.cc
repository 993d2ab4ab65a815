// The dataset summary: a short text listing a dataset's tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oifile.h"

// The one buffer behind format_oi_fits_summary, made on its first call and reused, so each call
// overwrites the text the previous one returned.
GString *pGStr = nullptr;

namespace {

float get_min_wavelength(const oi_wavelength *pWave) {
  // A start far above real wavelengths in metres; a table with no channels returns it unchanged,
  // and a NaN never replaces it because the comparison is false.
  float min = 1e11f;
  for (int i = 0; i < pWave->nwave; ++i)
    if (min > pWave->eff_wave[i])
      min = pWave->eff_wave[i];
  return min;
}

float get_max_wavelength(const oi_wavelength *pWave) {
  // With no channel above zero the result stays 0.
  float max = 0.0f;
  for (int i = 0; i < pWave->nwave; ++i)
    if (pWave->eff_wave[i] > max)
      max = pWave->eff_wave[i];
  return max;
}

void format_array_list_summary(GString *pString, GList *list) {
  for (GList *link = list; link; link = link->next) {
    auto *array = static_cast<const oi_array *>(link->data);
    g_string_append_printf(pString, "    ARRNAME='%s'  %d elements\n",
                           array->arrname, array->nelement);
  }
}

// Wavelengths are held in metres and printed in nanometres: 2.2e-6 comes out as 2200.0.
void format_wavelength_list_summary(GString *pString, GList *list) {
  for (GList *link = list; link; link = link->next) {
    auto *wave = static_cast<const oi_wavelength *>(link->data);
    g_string_append_printf(pString,
                           "    INSNAME='%s'  %d channels  %7.1f-%7.1fnm\n",
                           wave->insname, wave->nwave,
                           1e9 * get_min_wavelength(wave),
                           1e9 * get_max_wavelength(wave));
  }
}

// The two lines of one OI_VIS, OI_VIS2 or OI_T3 table.
template <class T>
void format_measurement_list_summary(GString *pString, const char *heading,
                                     int count, GList *list) {
  // `heading` is itself a printf format and must hold exactly one %d, for the count.
  g_string_append_printf(pString, heading, count);
  for (GList *link = list; link; link = link->next) {
    auto *table = static_cast<const T *>(link->data);
    g_string_append_printf(
        pString,
        "    INSNAME='%s'  ARRNAME='%s'  DATE_OBS=%s\n"
        "     %5ld records x %3d wavebands\n",
        table->insname, table->arrname, table->date_obs, table->numrec,
        table->nwave);
  }
}

// The one formatter: appends the whole summary to `pString`.
void append_summary(GString *pString, const oi_fits *pOi) {
  // The counts come from the num fields and the lines from the lists, so a caller who edits one
  // must keep the other in step.
  g_string_append(pString, "OIFITS data:\n");
  g_string_append_printf(pString, "  %d OI_ARRAY tables:\n", pOi->numArray);
  format_array_list_summary(pString, pOi->arrayList);
  g_string_append_printf(pString, "  %d OI_WAVELENGTH tables:\n",
                         pOi->numWavelength);
  format_wavelength_list_summary(pString, pOi->wavelengthList);
  format_measurement_list_summary<oi_vis>(pString, "  %d OI_VIS tables:\n",
                                          pOi->numVis, pOi->visList);
  format_measurement_list_summary<oi_vis2>(pString, "  %d OI_VIS2 tables:\n",
                                           pOi->numVis2, pOi->vis2List);
  format_measurement_list_summary<oi_t3>(pString, "  %d OI_T3 tables:\n",
                                         pOi->numT3, pOi->t3List);
}

} // namespace

// The caller must not free the result, and must copy it to keep it past the next call.
const char *format_oi_fits_summary(const oi_fits *pOi) {
  if (!pGStr)
    pGStr = g_string_sized_new(512);
  // Drops the old text but keeps the allocation.
  g_string_truncate(pGStr, 0);
  append_summary(pGStr, pOi);
  return pGStr->str;
}

// Works in a string of its own, so text returned earlier by format_oi_fits_summary stays valid.
// Null when malloc fails.
char *dup_oi_fits_summary(const oi_fits *pOi) {
  GString *text = g_string_sized_new(512);
  append_summary(text, pOi);
  // A malloc'd copy, as every block the library hands over is released
  // with free.
  char *copy = static_cast<char *>(std::malloc(text->len + 1));
  if (copy)
    std::memcpy(copy, text->str, text->len + 1);
  // TRUE releases the characters along with the GString, which is why they were copied first.
  g_string_free(text, TRUE);
  return copy;
}

void print_oi_fits_summary(const oi_fits *pOi) {
  // Printed through "%s" because names in the text may contain a percent sign.
  std::printf("%s", format_oi_fits_summary(pOi));
}

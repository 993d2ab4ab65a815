/* Writes examples/broken.oifits: a small revision-2 file that breaks the
 * standard in a few common ways, to show `oifits check`.
 *   make-broken FILE */
#include <stdio.h>
#include <string.h>

#include "oifits2.h"

/* Raising present is what makes the keyword count as given; snprintf cuts a long value to fit and
   still ends it with a null. */
static void set(oi2_text_key *key, const char *value) {
  key->present = 1;
  snprintf(key->value, sizeof key->value, "%s", value);
}

/* The size has to be the constant: a parameter declared this way is a pointer here, so sizeof cell
   would give the pointer's size. */
static void text(oi2_text cell, const char *value) { snprintf(cell, OI2_TEXT_SIZE, "%s", value); }

int main(int argc, char *argv[]) {
  if (argc != 2) {
    fputs("usage: make-broken FILE\n", stderr);
    return 2;
  }
  /* One status runs through every library call below and is looked at only once, at the end. */
  STATUS status = 0;
  oi2_dataset d;
  /* Zeroing leaves each present flag at 0, so a keyword that is never set, such as INSMODE, stays
     absent. */
  memset(&d, 0, sizeof d);
  set(&d.primary.origin, "oifits examples");
  set(&d.primary.date, "2024-03-10");
  set(&d.primary.date_obs, "2024-03-09");
  set(&d.primary.content, "OIFITS2");
  set(&d.primary.telescop, "VLTI");
  set(&d.primary.instrume, "DEMO");
  set(&d.primary.observer, "nobody");
  set(&d.primary.object, "HD 1234"); /* INSMODE left out */

  oi2_target *t = (oi2_target *)oi2_table_new(OI2_TARGET, 2, 1, 0, &status);
  if (t) {
    t->target_id.data[0] = 1;
    text(t->target.data[0], "HD 1234");
    text(t->veltyp.data[0], "LSR");
    text(t->veldef.data[0], "OPTICAL");
  }
  oi2_dataset_add(&d, &t->head, &status);

  oi2_array *a = (oi2_array *)oi2_table_new(OI2_ARRAY, 2, 2, 0, &status);
  if (a) {
    set(&a->arrname, "VLTI");
    set(&a->frame, "geocentric"); /* must be upper case */
    a->arrayx.present = a->arrayy.present = a->arrayz.present = 1;
    a->arrayx.value = 1946404.3; /* Paranal, metres from the Earth's centre */
    a->arrayy.value = -5467644.3;
    a->arrayz.value = -2642728.2;
    /* Gives station 1 (AT1 on A0) and station 2 (AT2 on B2), the indices that the vis2 rows refer
       to. */
    for (int i = 0; i < 2; ++i) {
      a->sta_index.data[i] = i + 1;
      text(a->tel_name.data[i], i ? "AT2" : "AT1");
      text(a->sta_name.data[i], i ? "B2" : "A0");
      a->fov.data[i] = 1;
      text(a->fovtype.data[i], "FWHM");
    }
  }
  oi2_dataset_add(&d, &a->head, &status);

  oi2_wavelength *w = (oi2_wavelength *)oi2_table_new(OI2_WAVELENGTH, 2, 2, 0, &status);
  if (w) {
    set(&w->insname, "DEMO_K");
    w->eff_wave.data[0] = 2.2e-6f;
    w->eff_wave.data[1] = 2.2e-4f; /* metres: 220 um, a slip of a factor 100 */
    w->eff_band.data[0] = w->eff_band.data[1] = 0.1e-6f;
  }
  oi2_dataset_add(&d, &w->head, &status);

  oi2_vis2 *v = (oi2_vis2 *)oi2_table_new(OI2_VIS2, 2, 2, 2, &status);
  if (v) {
    set(&v->date_obs, "2024-03-09T01:12:00"); /* a time after the date */
    set(&v->arrname, "VLTI");
    set(&v->insname, "DEMO_K");
    /* Per-row pairs lie flat: row r uses elements 2r and 2r+1, so r = 1 fills 2 and 3. */
    for (int r = 0; r < 2; ++r) {
      v->target_id.data[r] = r ? 2 : 1; /* no target 2 */
      /* MJD 60378.05 is 2024-03-09 01:12, matching date_obs; the second row is 0.01 day, or 14.4
         minutes, later. */
      v->mjd.data[r] = 60378.05 + 0.01 * r;
      v->int_time.data[r] = 60;
      v->sta_index.data[2 * r] = 1;
      v->sta_index.data[2 * r + 1] = r ? 1 : 2; /* row 2: one station twice */
      for (int k = 0; k < 2; ++k) {
        v->vis2data.data[2 * r + k] = 0.8;
        v->vis2err.data[2 * r + k] = k ? -0.02 : 0.02; /* a negative error */
      }
    }
  }
  oi2_dataset_add(&d, &v->head, &status);

  char name[4096];
  /* A leading "!" tells CFITSIO to replace an existing file instead of failing. */
  snprintf(name, sizeof name, "!%s", argv[1]);
  oi2_write(name, &d, &status);
  oi2_dataset_free(&d);
  if (status)
    fits_report_error(stderr, status);
  /* Exits with 0 on success and 1 on any library error; 2 is kept for wrong usage. */
  return status != 0;
}

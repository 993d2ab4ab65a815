/* The public headers compile as C, and a C program can use the library. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oifile.h"
#include "oifits2.h"
#include "oifits2_merge.h"
#include "oifits2_filter.h"
#include "oifits2_index.h"

int main(void) {
  oi_fits oi;
  init_oi_fits(&oi);
  int ok = strncmp(format_oi_fits_summary(&oi), "OIFITS data:\n", 13) == 0 &&
           oi_fits_lookup_target(&oi, 1) == NULL && oi_hush_errors == 0;
  free_oi_fits(&oi);
  oi2_dataset data = {0};
  STATUS status = 0;
  oi2_table *vis = oi2_table_new(OI2_VIS, 2, 2, 3, &status);
  oi2_dataset_add(&data, vis, &status);
  ok = ok && status == 0 && oi2_count(&data, OI2_VIS) == 1 &&
       ((oi2_vis *)vis)->visamp.present && !((oi2_vis *)vis)->rvis.present;
  /* A copy through memory: written, read back, copied, noted. */
  void *bytes = NULL;
  size_t size = 0;
  oi2_dataset back = {0}, twin = {0};
  oi2_write_memory(&data, &bytes, &size, &status);
  oi2_read_memory(bytes, size, &back, &status);
  oi2_dataset_copy(&back, &twin, &status);
  oi2_notes_add(&twin.notes, "copied");
  ok = ok && status == 0 && size % 2880 == 0 && oi2_count(&twin, OI2_VIS) == 1 &&
       twin.notes.count == back.notes.count + 1;
  /* A merge of the copy with itself, options as the macro gives them. */
  oi2_merge_options options = OI2_MERGE_OPTIONS_INIT;
  oi2_merge_input inputs[2] = {{&back, "a.fits", NULL}, {&twin, NULL, NULL}};
  oi2_dataset merged = {0};
  oi2_merge(inputs, 2, &options, &merged, NULL, &status);
  ok = ok && status == 0 && oi2_count(&merged, OI2_VIS) == 2 && options.separation_arcsec == 1.0;
  oi2_dataset_free(&merged);
  /* The flat table: a row per cell of VISAMP and VISPHI, 2 x 3 each. */
  oi2_flat *flat = oi2_flat_new(&twin, NULL, &status);
  int64_t channel = -1;
  oi2_flat_fill(flat, oi2_flat_column_index("channel"), 5, 1, &channel, 0, &status);
  ok = ok && status == 0 && oi2_flat_rows(flat) == 12 && channel == 2;
  /* Whole records: the channel, and the observable as the caller gives
     each code's text; a field past the record is refused. */
  struct cell {
    int64_t channel;
    char observable[8];
  } cells[12];
  const int observable = oi2_flat_column_index("observable");
  char texts[3][8] = {{0}};
  for (int32_t k = 0; k < oi2_flat_ntexts(flat, observable) && k < 3; ++k)
    strncpy(texts[k], oi2_flat_text(flat, observable, k), sizeof texts[k]);
  oi2_flat_field fields[2] = {
      {oi2_flat_column_index("channel"), offsetof(struct cell, channel), 0, NULL, -1},
      {observable, offsetof(struct cell, observable), sizeof texts[0], texts, -1}};
  oi2_flat_fill_records(flat, fields, 2, 0, 12, cells, sizeof cells[0], &status);
  ok = ok && status == 0 && oi2_flat_ntexts(flat, observable) == 3 && cells[5].channel == 2 &&
       strncmp(cells[5].observable, "VISAMP", 8) == 0 &&
       strncmp(cells[11].observable, "VISPHI", 8) == 0;
  fields[1].offset = sizeof cells[0] - 4;
  ok = ok && oi2_flat_fill_records(flat, fields, 2, 0, 12, cells, sizeof cells[0], &status) ==
                 BAD_OPTION;
  status = 0;
  oi2_flat_free(flat);
  /* A filter from C: the init macro, a wavelength range; nothing to cut. */
  oi2_filter_options filter_options = OI2_FILTER_OPTIONS_INIT;
  oi2_range band = {0.0, 1.0};
  filter_options.wavelength = &band;
  filter_options.nwavelength = 1;
  oi2_dataset cut = {0};
  oi2_filter(&twin, &filter_options, &cut, NULL, &status);
  ok = ok && status == 0 && oi2_count(&cut, OI2_VIS) == 1;
  oi2_dataset_free(&cut);
  free(bytes);
  oi2_notes_clear(&twin.notes);
  oi2_dataset_free(&twin);
  oi2_dataset_free(&back);
  oi2_dataset_free(&data);
  /* The index's columns, as a C program lists them. */
  ok = ok && oi2_index_ncolumns() > 0 && strcmp(oi2_index_column_at(0)->name, "path") == 0 &&
       oi2_index_column_at(oi2_index_ncolumns()) == NULL;
  if (!ok)
    fprintf(stderr, "C program could not use the library\n");
  return ok ? 0 : 1;
}

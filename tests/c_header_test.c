/* The public headers compile as C, and a C program can use the library. */
#include <stdio.h>
#include <string.h>

#include "oifile.h"
#include "oifits2.h"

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
  oi2_dataset_free(&data);
  if (!ok)
    fprintf(stderr, "C program could not use the library\n");
  return ok ? 0 : 1;
}

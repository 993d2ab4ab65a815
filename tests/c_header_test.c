/* The public headers compile as C, and a C program can use the library. */
#include <stdio.h>
#include <string.h>

#include "oifile.h"

int main(void) {
  oi_fits oi;
  init_oi_fits(&oi);
  int ok = strncmp(format_oi_fits_summary(&oi), "OIFITS data:\n", 13) == 0 &&
           oi_fits_lookup_target(&oi, 1) == NULL && oi_hush_errors == 0;
  free_oi_fits(&oi);
  if (!ok)
    fprintf(stderr, "C program could not use the library\n");
  return ok ? 0 : 1;
}

/* A program built against the installed library, as a user builds one. */
#include <stdio.h>
#include <string.h>

#include "oifile.h"

int main(int argc, char *argv[]) {
  oi_fits oi;
  STATUS status = 0;
  memset(&oi, 0, sizeof oi);
  if (argc != 2)
    return 2;
  read_oi_fits(argv[1], &oi, &status);
  if (status == 0)
    print_oi_fits_summary(&oi);
  free_oi_fits(&oi);
  return status != 0;
}

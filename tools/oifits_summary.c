/* oifits-summary: prints the summary of each OI-FITS file named. */
#include <stdio.h>
#include <string.h>

#include "oifile.h"

/* Prints a summary of each file named on the command line, reading it into an oi_fits record that
   is released before the next one. A file that cannot be read is reported on stderr and the loop
   goes on, the failure being remembered for the exit status. */
static const char usage[] =
    "Usage: oifits-summary FILE...\n"
    "Print a summary of each OI-FITS file: its array, wavelength, OI_VIS,\n"
    "OI_VIS2 and OI_T3 tables.  File names follow CFITSIO's syntax.\n"
    "Exit status: 0 if every file was read, 1 if one could not be read,\n"
    "2 for a usage error.\n";

/* Returns 1 on success and 0 on failure, the reverse of the exit status. */
static int summarize(const char *filename) {
  oi_fits oi;
  STATUS status = 0;
  memset(&oi, 0, sizeof oi); /* a cleared record releases after any failure */
  read_oi_fits(filename, &oi, &status);
  if (status == 0)
    print_oi_fits_summary(&oi);
  else
    fprintf(stderr, "oifits-summary: cannot read %s\n", filename);
  free_oi_fits(&oi);
  return status == 0;
}

int main(int argc, char *argv[]) {
  int first = 1, failed = 0;
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    fputs(usage, stdout);
    return 0;
  }
  /* Only the first argument is examined as an option; "--" moves the start to argv[2], so a name
     beginning with a dash can follow. */
  if (argc > 1 && strcmp(argv[1], "--") == 0)
    first = 2;
  else if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
    fprintf(stderr, "oifits-summary: unknown option %s\n%s", argv[1], usage);
    return 2;
  }
  if (first >= argc) {
    fputs(usage, stderr);
    return 2;
  }
  for (int i = first; i < argc; ++i)
    if (!summarize(argv[i]))
      failed = 1;
  return failed;
}

/* Writes a large synthetic OI-FITS file with plain CFITSIO:
 *   oifits-bench-generate narrow|wide [FOLDER]
 * The file is FOLDER/SHAPE.fits (FOLDER defaults to $TMPDIR/oifits-bench,
 * or /tmp/oifits-bench), replaced when it exists; its name is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "synth.h"

int main(int argc, char **argv) {
  synth_file file;
  if (argc < 2 || argc > 3 || !synth_make(argv[1], &file)) {
    fprintf(stderr, "usage: %s narrow|wide [FOLDER]\n", argv[0]);
    return 2;
  }
  char folder[4096], path[sizeof folder + 32];
  const char *tmp = getenv("TMPDIR");
  if (argc == 3)
    snprintf(folder, sizeof folder, "%s", argv[2]);
  else
    snprintf(folder, sizeof folder, "%s/oifits-bench", tmp && *tmp ? tmp : "/tmp");
  mkdir(folder, 0777); /* an existing folder is fine */
  snprintf(path, sizeof path, "%s/%s.fits", folder, argv[1]);
  unlink(path);
  int status = 0;
  if (synth_write(&file, path, &status)) {
    fits_report_error(stderr, status);
    return 1;
  }
  synth_free(&file);
  puts(path);
  return 0;
}

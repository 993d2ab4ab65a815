// Reads a file into the revision-2 model and writes it back: the program
// the round-trip checks run.  Prints the reader's notes on standard output.
#include <cstdio>

#include "oifits2.h"

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: oi2_copy IN OUT\n");
    return 2;
  }
  oi2_dataset data = {};
  STATUS status = 0;
  oi2_read(argv[1], &data, &status);
  for (size_t i = 0; i < data.notes.count; ++i)
    std::printf("%s\n", data.notes.text[i]);
  oi2_write(argv[2], &data, &status);
  oi2_dataset_free(&data);
  if (status)
    fits_report_error(stderr, status);
  return status ? 1 : 0;
}

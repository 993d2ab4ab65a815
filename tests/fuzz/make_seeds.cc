// Writes the fuzz target's seeds: a copy of each file given, made with
// CFITSIO, every table cut to its first rows, so that the seeds stay small
// (tens of kilobytes, mostly header blocks) yet read as the originals do.
//   make_seeds OUTPUT_FOLDER ROWS FILE...
#include <fitsio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Cuts every table of the open file to `rows` rows.
void trim_tables(fitsfile *f, long rows, int *status) {
  int nhdu = 0;
  fits_get_num_hdus(f, &nhdu, status);
  for (int i = 1; i <= nhdu && *status == 0; ++i) {
    int type;
    long n = 0;
    fits_movabs_hdu(f, i, &type, status);
    if (type == IMAGE_HDU)
      continue;
    fits_get_num_rows(f, &n, status);
    if (n > rows)
      fits_delete_rows(f, rows + 1, n - rows, status);
  }
}

// A copy of `source` as `seed`; false, with nothing left, when CFITSIO
// cannot copy it.
bool make_seed(const char *source, const std::string &seed, long rows) {
  int status = 0;
  fitsfile *in = nullptr, *out = nullptr;
  fits_open_file(&in, source, READONLY, &status);
  fits_create_file(&out, ("!" + seed).c_str(), &status);
  fits_copy_file(in, out, 1, 1, 1, &status);
  trim_tables(out, rows, &status);
  int closing = 0;
  if (out)
    fits_close_file(out, &closing);
  if (in)
    fits_close_file(in, &closing);
  if (status || closing)
    std::remove(seed.c_str());
  return status == 0 && closing == 0;
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER ROWS FILE...\n");
    return 2;
  }
  const long rows = std::atol(argv[2]);
  for (int i = 3; i < argc; ++i) {
    // Names of our own: CFITSIO gives meaning to some characters of the
    // sources' names.
    const std::string seed = std::string(argv[1]) + "/" + std::to_string(i - 2) + ".fits";
    if (!make_seed(argv[i], seed, rows))
      std::fprintf(stderr, "make_seeds: skipped %s, which CFITSIO cannot copy\n", argv[i]);
  }
  return 0;
}

// Writes the fuzz target's seeds: a copy of each file given, made with
// CFITSIO, every table cut to its first rows, so that the seeds stay small
// (tens of kilobytes, mostly header blocks) yet read as the originals do;
// and the first copy with an image extension added and each of the header
// tests' hostile card values (hostile_headers.h) in turn.
//   make_seeds OUTPUT_FOLDER ROWS FILE...
#include <fitsio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "hostile_headers.h"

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

// The hostile header cases, each applied to the seed at `base`.
void make_header_seeds(const std::string &base, const std::string &folder) {
  std::ifstream in(base, std::ios::binary);
  const std::string bytes = hostile::with_image_extension(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  for (const hostile::HeaderCase &c : hostile::header_value_cases()) {
    std::string edited = bytes;
    if (!in || !hostile::apply(c, &edited)) {
      std::fprintf(stderr, "make_seeds: skipped the header case %s\n", c.name);
      continue;
    }
    std::ofstream(folder + "/" + hostile::file_name(c), std::ios::binary) << edited;
  }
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
    else if (i == 3)
      make_header_seeds(seed, argv[1]);
  }
  return 0;
}

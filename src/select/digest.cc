// Reading a file for a merge: its bytes read once, their SHA-256 for the
// HISTORY cards, the dataset decoded from those same bytes.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <glib.h>

#include "diagnostics.h"
#include "file_bytes.h"
#include "oifits2_merge.h"

using namespace oifits;

namespace {

// The bytes of the plain file CFITSIO would read for `url`; false when it
// names something else (a compressed or filtered file, an HDU) or cannot
// be read.
bool read_bytes(const char *url, std::vector<unsigned char> *bytes) {
  char name[FLEN_FILENAME];
  bool extension = false;
  if (!disk_file(url, name, &extension) || extension)
    return false;
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(name, "rb"), std::fclose);
  if (!f)
    return false;
  unsigned char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;)
    bytes->insert(bytes->end(), chunk, chunk + got);
  return !std::ferror(f.get());
}

void sha256_of(const std::vector<unsigned char> &bytes, char out[65]) {
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, bytes.data(), gssize(bytes.size()));
  std::snprintf(out, 65, "%s", g_checksum_get_string(sum));
  g_checksum_free(sum);
}

} // namespace

STATUS oi2_read_digest(const char *filename, oi2_dataset *pData, char sha256[65],
                       STATUS *pStatus) {
  sha256[0] = '\0';
  if (*pStatus)
    return *pStatus;
  std::vector<unsigned char> bytes;
  if (!read_bytes(filename, &bytes)) {
    fits_clear_errmsg();
    return oi2_read(filename, pData, pStatus);
  }
  if (oi2_read_memory(bytes.data(), bytes.size(), pData, pStatus) == 0)
    sha256_of(bytes, sha256);
  return *pStatus;
}

STATUS oi2_merge_files(const char *const *filenames, size_t n, const oi2_merge_options *options,
                       oi2_dataset *out, oi2_notes *notes, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  std::memset(out, 0, sizeof *out);
  std::vector<oi2_dataset> read(n);
  std::vector<std::array<char, 65>> sums(n);
  std::vector<oi2_merge_input> inputs(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::memset(&read[i], 0, sizeof read[i]);
    if (*pStatus == 0)
      oi2_read_digest(filenames[i], &read[i], sums[i].data(), pStatus);
    inputs[i] = {&read[i], filenames[i], sums[i][0] ? sums[i].data() : nullptr};
  }
  if (*pStatus == 0)
    oi2_merge(inputs.data(), n, options, out, notes, pStatus);
  for (oi2_dataset &d : read)
    oi2_dataset_free(&d);
  return *pStatus;
}

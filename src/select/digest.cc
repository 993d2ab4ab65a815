// Reading a file for a merge: its bytes read once, their SHA-256 for the
// HISTORY cards, the dataset decoded from those same bytes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <algorithm>
#include <string>

#include <sys/stat.h>

#include "diagnostics.h"
#include "file_bytes.h"
#include "oifits2_merge.h"
#include "merge.h"
#include "sha256.h"
#include "work_pool.h"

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
  Sha256 sum;
  sum.update(bytes.data(), bytes.size());
  std::snprintf(out, 65, "%s", sum.hex().c_str());
}

} // namespace

STATUS oi2_read_digest(const char *filename, oi2_dataset *pData, char sha256[65],
                       STATUS *pStatus) {
  sha256[0] = '\0';
  if (*pStatus)
    return *pStatus;
  std::vector<unsigned char> bytes;
  fits_write_errmark(); // what naming the file leaves is not the caller's to see
  const bool plain = read_bytes(filename, &bytes);
  fits_clear_errmark();
  if (!plain)
    return oi2_read(filename, pData, pStatus);
  if (oi2_read_memory(bytes.data(), bytes.size(), pData, pStatus) == 0)
    sha256_of(bytes, sha256);
  return *pStatus;
}

namespace {

// What the hashing of a file found: its digest, and the file as it was
// (so that a change during the read shows).
struct Hashed {
  std::string name; // the disk file's, or empty when it is not one
  char sha256[65] = "";
  struct stat before {};
};

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Hashes the file in chunks (no CFITSIO call: a job of the pool).
void hash_file(Hashed *h) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(h->name.c_str(), "rb"), std::fclose);
  if (!f || fstat(fileno(f.get()), &h->before) != 0 || !S_ISREG(h->before.st_mode))
    return;
  Sha256 sum;
  std::vector<unsigned char> chunk(std::size_t(1) << 20);
  for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), f.get())) > 0;)
    sum.update(chunk.data(), got);
  if (!std::ferror(f.get()))
    std::snprintf(h->sha256, sizeof h->sha256, "%s", sum.hex().c_str());
}

// The digest of a file hashed and read, where it did not change between.
const char *digest_of(const Hashed &h) {
  struct stat after {};
  if (!h.sha256[0] || stat(h.name.c_str(), &after) != 0 || !same_file(h.before, after))
    return nullptr;
  return h.sha256;
}

constexpr int kMaxHashThreads = 8;

} // namespace

STATUS oi2_merge_files(const char *const *filenames, size_t n, const oi2_merge_options *options,
                       oi2_dataset *out, oi2_notes *notes, STATUS *pStatus) {
  if (*pStatus)
    return *pStatus;
  std::memset(out, 0, sizeof *out);
  std::vector<Hashed> hashed(n);
  fits_write_errmark(); // what naming the files leaves is not the caller's to see
  for (std::size_t i = 0; i < n; ++i) {
    char name[FLEN_FILENAME];
    bool extension = false;
    if (disk_file(filenames[i], name, &extension) && !extension)
      hashed[i].name = name;
  }
  fits_clear_errmark();
  std::vector<oi2_dataset> read(n);
  std::vector<oi2_merge_input> inputs(n);
  {
    // The files are hashed on threads of their own while this one reads them.
    WorkPool pool(int(std::min<std::size_t>({n, machine_cores(), kMaxHashThreads})));
    for (Hashed &h : hashed)
      if (!h.name.empty())
        pool.submit([&h] { hash_file(&h); });
    for (std::size_t i = 0; i < n; ++i) {
      std::memset(&read[i], 0, sizeof read[i]);
      if (*pStatus == 0)
        oi2_read(filenames[i], &read[i], pStatus);
    }
    pool.wait();
  }
  for (std::size_t i = 0; i < n && *pStatus == 0; ++i) {
    const char *sha = hashed[i].name.empty() ? nullptr : digest_of(hashed[i]);
    if (!hashed[i].name.empty() && !sha)
      fail(pStatus, READ_ERROR,
           (std::string(filenames[i]) + " changed or could not be read again for its SHA-256")
               .c_str());
    inputs[i] = {&read[i], filenames[i], sha};
  }
  if (*pStatus == 0) // the datasets read are the merge's to take apart: no copies
    merge_into(&read, inputs.data(), n, options, out, notes, pStatus);
  for (oi2_dataset &d : read)
    oi2_dataset_free(&d);
  return *pStatus;
}

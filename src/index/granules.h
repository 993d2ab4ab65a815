// What the index holds of one file: its record and its granules (one
// target, one night, one INSNAME), from one read of the file.
#ifndef OIFITS_INDEX_GRANULES_H
#define OIFITS_INDEX_GRANULES_H

#include <cstddef>
#include <memory>
#include <string>

#include "oifits2_index.h"
#include "sha256.h"

namespace oifits::index {

struct Scanned {
  oi2_granule file{};      // the file's fields alone
  std::string read_error;  // empty when the file was read
  oi2_granules granules{}; // each with the file's path
  Scanned() = default;
  ~Scanned();
  Scanned(const Scanned &) = delete;
  Scanned &operator=(const Scanned &) = delete;
};

// Bytes kept from file to file: room for a file's bytes, neither
// allocated nor cleared again for each file (memory the heap would trim
// and fault in again, its unmapping felt on every thread's CPU).
class Buffer {
public:
  // Room for at least `n` bytes, the first `kept` of those held kept.
  unsigned char *room(std::size_t n, std::size_t kept);
  unsigned char *data() const { return data_.get(); }
  // Lets go of room larger than a corpus file needs.
  void trim();

private:
  std::unique_ptr<unsigned char[]> data_;
  std::size_t capacity_ = 0;
};

// What one reading thread keeps from file to file: the digest's state
// (not looked up again) and the buffer of a file's bytes.
class Scanner {
public:
  explicit Scanner(const Sha256::Digest &digest) : sum_(digest) {}
  // Reads the regular file at `path` (a name taken literally) and fills
  // *out: its size, modification time and SHA-256 from the one descriptor
  // read, the dataset's granules and the checker's counts.
  void scan(const std::string &path, Scanned *out);

private:
  Sha256 sum_;
  Buffer bytes_;
};

// Releases the text fields of one record.
void free_text(oi2_granule &g);

} // namespace oifits::index

#endif

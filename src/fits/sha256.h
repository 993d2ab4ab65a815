// A file's SHA-256, as the merge's HISTORY cards and the index record it:
// libcrypto's, which uses the machine's SHA instructions where it has them.
#ifndef OIFITS_SHA256_H
#define OIFITS_SHA256_H

#include <cstddef>
#include <memory>
#include <string>

namespace oifits {

class Sha256 {
public:
  // libcrypto's SHA-256, looked up once for the sums of many threads: the
  // look-up takes a lock all threads share, and a pool of threads starting
  // their sums at once would wait there in turn.
  class Digest {
  public:
    Digest();
    ~Digest();
    Digest(const Digest &) = delete;
    Digest &operator=(const Digest &) = delete;

  private:
    friend class Sha256;
    struct Method;
    std::unique_ptr<Method> method_;
  };

  Sha256();
  // A sum with `digest`'s method, which must outlive it.
  explicit Sha256(const Digest &digest);
  ~Sha256();
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;
  // Adds `size` bytes; false once anything failed (no memory at the start).
  bool update(const void *bytes, std::size_t size);
  // The digest of every byte added, as 64 lower-case hex digits; empty
  // when anything failed.  Ends the sum.
  std::string hex();
  // Starts a new sum, as a new object would, without looking the digest
  // up again.
  void restart();

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace oifits

#endif

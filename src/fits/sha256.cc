/*
 * Computes SHA-256 sums through libcrypto, with one context and one success flag per sum. A failed
 * allocation, look-up or initialisation clears the flag, and update and hex then report failure
 * without touching the context. Hex clears it too, so more bytes need a restart first.
 */
#include "sha256.h"

#include <openssl/evp.h>

namespace oifits {

struct Sha256::Digest::Method {
  EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  ~Method() { EVP_MD_free(md); }
};

Sha256::Digest::Digest() : method_(new Method) {}
Sha256::Digest::~Digest() = default;

struct Sha256::State {
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  // Must stay declared after context, which its initialiser uses.
  bool ok;
  explicit State(const EVP_MD *md)
      : ok(context && md && EVP_DigestInit_ex(context, md, nullptr)) {}
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(new State(EVP_sha256())) {}
Sha256::Sha256(const Digest &digest) : state_(new State(digest.method_->md)) {}
Sha256::~Sha256() = default;

bool Sha256::update(const void *bytes, std::size_t size) {
  state_->ok = state_->ok && EVP_DigestUpdate(state_->context, bytes, size);
  return state_->ok;
}

void Sha256::restart() {
  // The null type keeps the digest the context already has.
  state_->ok = state_->context && EVP_DigestInit_ex(state_->context, nullptr, nullptr);
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!state_->ok || !EVP_DigestFinal_ex(state_->context, digest, &size))
    return "";
  state_->ok = false;
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High half first: byte 0x3f gives "3f".
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

} // namespace oifits

// SHA-256 from OpenSSL's libcrypto, random bytes from the kernel (Linux getrandom).
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "base/crypto.h"
#include "base/user_error.h"

namespace {

bool fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked for, so the loop moves on by what came until
    // nothing is left.
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      // A signal can interrupt the call before it delivers a byte; the same request is then made
      // again.
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const EVP_MD* sha256 = EVP_sha256();
  if (sha256 == nullptr) throw UserError(kNoSha256);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The buffer has room for the largest digest, so the length is checked too: only 32 bytes give
  // the promised 64 characters.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256, nullptr) != 1 || length != 32)
    throw UserError(kHashFailed);
  return hex_lower(digest, length);
}

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!fill_random(bytes.data(), bytes.size())) throw UserError(kNoRandom);
  return hex_lower(bytes.data(), bytes.size());
}

// The WebAssembly build of the model check, for the import page. It has no
// SHA-256 of its own: the page hashes with the browser's Web Crypto and hands
// the digest in (check_model_upload with a digest). Random bytes come from
// the browser through getentropy.
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "base/crypto.h"
#include "base/user_error.h"

std::string sha256_hex(std::string_view) { throw UserError(kNoSha256); }

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // getentropy gives at most 256 bytes per call.
  for (std::size_t at = 0; at < count; at += 256)
    if (getentropy(bytes.data() + at, count - at < 256 ? count - at : 256) != 0)
      throw UserError(kNoRandom);
  return hex_lower(bytes.data(), bytes.size());
}

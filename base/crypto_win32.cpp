// SHA-256 and random bytes from Windows CNG.
#include "base/wincompat.h"

#include <bcrypt.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "base/crypto.h"
#include "base/user_error.h"

std::string sha256_hex(std::string_view bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // A negative NTSTATUS is an error. Nothing is open yet at this point, so the throw has no handle
  // to close.
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
    throw UserError(kNoSha256);
  unsigned char digest[32] = {};
  // The call takes a 32-bit length; larger inputs never occur in this program.
  NTSTATUS status = -1;
  // A longer input skips the call and leaves status at -1, so it ends in kHashFailed and not in
  // the digest of a truncated length.
  if (bytes.size() <= std::numeric_limits<ULONG>::max()) {
    status =
        BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(bytes.size()), digest, sizeof digest);
  }
  // Closed before the status is looked at, so that the throw below does not leak the handle.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (status < 0) throw UserError(kHashFailed);
  return hex_lower(digest, sizeof digest);
}

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // With the system-preferred flag the algorithm handle must be null.
  if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    throw UserError(kNoRandom);
  return hex_lower(bytes.data(), bytes.size());
}

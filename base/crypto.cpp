/*
 * Encodes bytes as hex through a digit table and draws the session token from the platform's
 * random_hex, whose exception passes straight through.
 */
#include "base/crypto.h"

std::string hex_lower(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0f]);
  }
  return text;
}

std::string draw_session_token() { return random_hex(kSessionTokenBytes); }

#include "webapi/session_auth.h"

bool is_session_authorization(const std::string& authorization, const std::string& token) {
  const std::string expected = "Bearer " + token;
  if (authorization.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(authorization[i] ^ expected[i]);
  }
  return difference == 0;
}

/*
 * Matches a request's Origin and bearer token against expected values, gathering byte differences
 * instead of stopping at the first.
 */
#include "webapi/session_auth.h"

bool is_session_authorization(const std::string& authorization, const std::string& token) {
  const std::string expected = kBearerScheme + token;
  // The loop indexes both strings up to expected's size, so unequal lengths must leave here.
  if (authorization.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(authorization[i] ^ expected[i]);
  }
  return difference == 0;
}

bool is_session_page(const std::string& origin, const std::string& authorization,
                     const std::string& expected_origin, const std::string& token) {
  return origin == expected_origin && is_session_authorization(authorization, token);
}

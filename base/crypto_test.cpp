/*
 * Checks hex text and digests against fixed values, and session tokens by their form and
 * freshness, since their content is random. The digest tests need a platform whose sha256_hex
 * really hashes.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(HexLower, EncodesEachByteAsTwoLowercaseDigits) {
  // 0x0f and 0x10 would show a dropped zero, and 0xa5 swapped nibbles: it must give "a5", not
  // "5a".
  const unsigned char bytes[] = {0x00, 0x0f, 0xff, 0xa5, 0x10};
  EXPECT_EQ(hex_lower(bytes, 3), "000fff");
  EXPECT_EQ(hex_lower(bytes, 5), "000fffa510");
  EXPECT_EQ(hex_lower(bytes, 0), "");
}

TEST(Sha256Hex, MatchesFipsVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
}

TEST(Sha256Hex, BinaryInputWithNulBytes) {
  // The explicit length keeps the three NULs; built from the literal alone, the string would be
  // empty.
  const std::string bytes("\0\0\0", 3);
  EXPECT_EQ(sha256_hex(bytes), "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c");
}

TEST(SessionToken, FortyEightLowercaseHexAndFreshEachDraw) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string token = draw_session_token();
    ASSERT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so 16 entries mean that no two draws were equal.
  EXPECT_EQ(seen.size(), 16u);
}

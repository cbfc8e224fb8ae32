// The page's entry, natively: what the worker reads back for a file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/crypto.h"
#include "modelcheck/model_identity.h"
#include "testing/policy_test_models.h"

extern "C" const char* lk_check_model(const char* name, std::size_t name_size, const char* content,
                                      std::size_t content_size, const char* digest,
                                      std::size_t digest_size);
extern "C" const char* lk_model_check_verdict();

namespace {

const char* check(const std::string& name, const std::string& content, std::size_t content_size) {
  const std::string digest = sha256_hex(content);
  return lk_check_model(name.data(), name.size(), content.data(), content_size, digest.data(),
                        digest.size());
}

}  // namespace

TEST(PageCheckEntry, ARefusalIsAVerdictAndAFailedCheckIsNone) {
  const std::string valid = proto_test::model();
  const std::string candidate = candidate_file_name(sha256_hex(valid));

  ASSERT_NE(check(candidate, valid, valid.size()), nullptr);
  EXPECT_STREQ(check(candidate, valid, valid.size()), "");
  EXPECT_EQ(std::string(lk_model_check_verdict()).rfind("{\"accepted\":true,", 0), 0u);

  const char* refused = check("policy.onnx", valid, valid.size());
  ASSERT_NE(refused, nullptr);
  EXPECT_STRNE(refused, "");
  EXPECT_EQ(std::string(lk_model_check_verdict()).rfind("{\"accepted\":false,", 0), 0u);

  // Bytes the entry cannot even copy (the runtime refuses the size): the
  // check did not run, which is no verdict on the file.
  EXPECT_EQ(check(candidate, valid, SIZE_MAX / 2), nullptr);
}

/*
 * Exercises the import route's two decisions without an HTTP server: whether an Authorization
 * header matches the session token, and which form parts become the selected models. Form cases
 * hand select_models a ready list of parts and compare the refusal text, which is empty on
 * acceptance. Several lists hold more than one fault, so the expected message also shows which
 * check ran first.
 */
#include "webapi/import_route.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "modelcheck/model_identity.h"
#include "testing/policy_test_models.h"
#include "testing/test_support.h"

namespace {

// One repeated letter lets a header case differ in a single respect: substr(1) is only too short,
// and 47 letters plus "b" is wrong only in its last character.
const std::string kToken(48, 'a');
const std::string kWrongCount = "每次请选择 1 至 16 个模型。";
const std::string kBadField = "重复或无效的模型字段。";
const std::string kBadSize = "模型为空或超过 16 MiB。";
const std::string kBadIdentity = "模型文件名和内容身份不匹配。";

// The name is derived from the content's hash, so the two agree; changing either afterwards breaks
// the identity check.
FormPart candidate(const std::string& content) {
  return {"model", candidate_file_name(sha256_hex(content)), content};
}

std::string refusal(bool multipart, std::vector<FormPart> parts) {
  return error_of([&] { select_models(multipart, parts); });
}

}  // namespace

TEST(ImportRoute, AuthorizationIsTheExactBearerForm) {
  struct Case {
    std::string header;
    bool accepted;
  };
  const Case cases[] = {
      {"Bearer " + kToken, true},
      {"bearer " + kToken, false},
      {"Bearer  " + kToken, false},
      {"Bearer " + kToken + " ", false},
      {" Bearer " + kToken, false},
      {"Bearer " + kToken.substr(1), false},
      {"Bearer " + std::string(47, 'a') + "b", false},
      {"Bearer " + std::string(48, 'b'), false},
      {"Bearer ", false},
      {"", false},
      {kToken, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_session_authorization(c.header, kToken), c.accepted) << c.header;
}

TEST(ImportRoute, FormShapeIsJudgedBeforeAnyFile) {
  // An empty file would be refused for its size if it were looked at.
  const FormPart empty{"model", "x.onnx", ""};
  const FormPart plain{"target", "", "pi@robot"};
  const FormPart valid = candidate(proto_test::model());
  struct Case {
    const char* what;
    bool multipart;
    std::vector<FormPart> parts;
    std::string message;
  };
  // The count limit is inclusive: 17 empty files fail on the count, while 16 get as far as the
  // size check of the first. Those 16 also share one name, yet the size message wins because the
  // first file is refused before a second is compared.
  const Case cases[] = {
      {"not multipart", false, {valid}, kWrongCount},
      {"no part", true, {}, kWrongCount},
      {"a plain field after a file", true, {empty, plain}, kWrongCount},
      {"17 files", true, std::vector<FormPart>(17, empty), kWrongCount},
      {"16 files, the first judged", true, std::vector<FormPart>(16, empty), kBadSize},
      {"a foreign field first", true, {{"file", "y.onnx", "y"}, empty}, kBadField},
      {"one valid file", true, {valid}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.multipart, c.parts), c.message) << c.what;
}

TEST(ImportRoute, FilesAreJudgedInBodyOrderAndSelectedByName) {
  const FormPart a = candidate(proto_test::model());
  // The extra field changes the bytes and therefore the hash in the name, giving a second distinct
  // model.
  const FormPart b = candidate(proto_test::model() + proto_test::lfield(6, "second"));
  // The checks on begin() and rbegin() at the end rely on this order.
  ASSERT_LT(a.file_name, b.file_name);
  FormPart misnamed_a = a;
  misnamed_a.file_name = "a.onnx";
  FormPart misnamed_b = b;
  misnamed_b.file_name = "b.onnx";
  FormPart empty_b{"model", b.file_name, ""};

  // The first refusal in body order names the reply.
  EXPECT_EQ(refusal(true, {misnamed_b, {"model", "a.onnx", ""}}), kBadIdentity);
  EXPECT_EQ(refusal(true, {{"model", "b.onnx", ""}, misnamed_a}), kBadSize);
  // A repeated name is refused only once the first copy has passed its check.
  EXPECT_EQ(refusal(true, {empty_b, b}), kBadSize);
  EXPECT_EQ(refusal(true, {b, b}), kBadField);

  // The body order is the reverse of the name order, so finding a first shows that the selection
  // sorts by name.
  std::vector<FormPart> parts = {b, a};
  const ModelSelection selection = select_models(true, parts).models;
  ASSERT_EQ(selection.size(), 2u);
  EXPECT_EQ(selection.begin()->first, a.file_name);
  EXPECT_EQ(selection.begin()->second, a.content);
  EXPECT_EQ(selection.rbegin()->second, b.content);
}

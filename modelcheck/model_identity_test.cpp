/*
 * Tests which uploaded files are accepted and which message, detail and hint a refused one gets.
 * Small synthetic models and the committed release models go through the upload check by table,
 * each row pairing a name with a content and the expected text. The released rows take their names
 * and digests from the catalog itself, so a catalog that has drifted from the files also breaks
 * them. Later tests cover the name an import gives and the verdict built from a refusal, including
 * errors that must not become a verdict.
 */
#include "modelcheck/model_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/user_error.h"
#include "modelcheck/model_refusal.h"
#include "testing/policy_test_models.h"
#include "testing/test_support.h"

namespace {

// LK_RELEASE_MODEL_DIR has to be defined when this file is compiled; the name is joined to it as
// it stands in the catalog.
std::string read_release_model(const std::string& name) {
  return read_bytes(std::filesystem::path(LK_RELEASE_MODEL_DIR) / name);
}

// An accepted file yields an empty string, so one column of expected text covers both outcomes.
std::string verdict(const std::string& name, const std::string& content) {
  return error_of([&] { check_model_upload(name, content); });
}

// The form the import page uses: the caller hands in the digest.
std::string verdict_with_digest(const std::string& name, const std::string& content,
                                const std::string& digest) {
  return error_of([&] { check_model_upload(name, content, [&digest] { return digest; }); });
}

// Builds a name that matches its content by construction, so a row using it tests the content
// rules and not the naming rule.
std::string candidate_of(const std::string& content) {
  return candidate_file_name(sha256_hex(content));
}

// Takes unsigned char because std::toupper is undefined for negative values. Digits, '-' and '.'
// stay as they are, but a suffix in the text is raised too.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Written out here, not taken from wrong_size_message(), so a changed limit or wording shows up as
// a failure.
const char* const kSize = "模型为空或超过 16 MiB。";
const char* const kCatalog = "已知模型的 SHA-256 与目录不符。";
const char* const kIdentity = "模型文件名和内容身份不匹配。";

}  // namespace

TEST(ModelCatalog, RowsMatchTheCommittedReleaseModels) {
  const ModelCatalog& catalog = model_catalog();
  // Adding or removing a released model means changing this number too.
  EXPECT_EQ(catalog.size(), 11u);
  for (const auto& [name, digest] : catalog) {
    // The length test keeps size() - 5 from wrapping round on a short name. A bare ".onnx" gives
    // "" and fails as well.
    EXPECT_EQ(name.size() > 5 ? name.substr(name.size() - 5) : "", ".onnx") << name;
    // rfind with position 0 looks at the start alone, so a result of 0 means the prefix is there.
    // A released name with it could be mistaken for a candidate.
    EXPECT_NE(name.rfind("candidate-", 0), 0u) << name;
    EXPECT_EQ(sha256_hex(read_release_model(name)), digest) << name;
  }
}

TEST(ModelIdentity, Uploads) {
  const auto& [released_name, released_digest] = *model_catalog().begin();
  const std::string released = read_release_model(released_name);
  std::string altered = released;
  // Flipping one bit keeps the size and changes the digest, so the size rule cannot be what
  // refuses this file.
  altered.back() = static_cast<char>(altered.back() ^ 1);
  // Needs at least two catalog entries.
  const auto& other_name = std::next(model_catalog().begin())->first;

  const std::string valid = proto_test::model();
  // Padded with field 99, deliberately no ModelProto field: key two bytes, length four.
  std::string full =
      valid + proto_test::lfield(99, std::string(kMaxModelBytes - valid.size() - 6, 'p'));
  // Key 99 << 3 | 2 = 794 takes two varint bytes, and a length between 2^21 and 2^28 - 1 takes
  // four, hence the 6 subtracted above. If the sum were off, the row for the exact limit would
  // test some other size.
  ASSERT_EQ(full.size(), kMaxModelBytes);
  const std::string too_big(kMaxModelBytes + 1, 'x');
  const std::string not_onnx = "not a model";
  const std::string digest = sha256_hex(valid);
  // A well-formed file with an empty graph: it gets past parsing and fails later, for want of the
  // actions output.
  const std::string no_nodes = proto_test::model(proto_test::graph(""));

  struct Case {
    const char* what;
    std::string name;
    // A reference, so the 16 MiB strings are not copied into the table; they must outlive it.
    const std::string& content;
    const char* error;
  };
  const std::string empty;
  // A name found in the catalog is held to its catalog digest and fails with kCatalog. Any other
  // name must equal the candidate name of the content, byte for byte, so a change of case or an
  // added folder gives kIdentity.
  const Case cases[] = {
      {"empty", candidate_of(empty), empty, kSize},
      {"16 MiB + 1", candidate_of(too_big), too_big, kSize},
      {"16 MiB candidate", candidate_of(full), full, ""},
      {"released model", released_name, released, ""},
      {"released name, altered content", released_name, altered, kCatalog},
      {"released content under another released name", other_name, released, kCatalog},
      {"released name in upper case", upper(released_name), released, kIdentity},
      {"released model under its candidate name", candidate_of(released), released, ""},
      {"candidate", candidate_file_name(digest), valid, ""},
      {"candidate with uppercase hex", "candidate-" + upper(digest) + ".onnx", valid, kIdentity},
      {"candidate with another file's digest", candidate_of(released), valid, kIdentity},
      {"candidate with another suffix", "candidate-" + digest + ".ONNX", valid, kIdentity},
      {"candidate with another prefix", "Candidate-" + digest + ".onnx", valid, kIdentity},
      {"digest alone", digest + ".onnx", valid, kIdentity},
      {"candidate that is no policy", candidate_of(not_onnx), not_onnx,
       "Unsupported ONNX protobuf wire type"},
      {"candidate that fails the check", candidate_of(no_nodes), no_nodes,
       "Graph does not provide actions"},
      {"released name under a folder", "models/" + released_name, released, kIdentity},
      {"candidate under a folder", "models/" + candidate_file_name(digest), valid, kIdentity},
      {"candidate under a Windows folder", "models\\" + candidate_file_name(digest), valid,
       kIdentity},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.name, c.content), c.error) << c.what;
    // Both overloads must agree on every row.
    EXPECT_EQ(verdict_with_digest(c.name, c.content, sha256_hex(c.content)), c.error) << c.what;
  }
  // The size rule comes before the digest is asked for.
  bool asked = false;
  EXPECT_THROW(check_model_upload(candidate_of(empty), empty,
                                  [&asked] {
                                    // Records the call, since the exception alone would not show
                                    // whether the digest had been requested first.
                                    asked = true;
                                    return std::string();
                                  }),
               std::runtime_error);
  EXPECT_FALSE(asked);
}

TEST(ModelIdentity, ImportNames) {
  const auto& [released_name, released_digest] = *model_catalog().begin();
  const auto& other_name = std::next(model_catalog().begin())->first;
  const std::string digest = sha256_hex(proto_test::model());
  // Import names depend on name and digest alone, so these rows need no file content.
  struct Case {
    const char* what;
    std::string own_name;
    std::string digest;
    std::string import_name;
  };
  // The own name survives in the first row, where name and digest belong to the same catalog
  // entry, and in the last, where it already is the candidate name.
  const Case cases[] = {
      {"released model", released_name, released_digest, released_name},
      {"released content under another name", "policy.onnx", released_digest,
       candidate_file_name(released_digest)},
      {"released content under another released name", other_name, released_digest,
       candidate_file_name(released_digest)},
      {"released name in upper case", upper(released_name), released_digest,
       candidate_file_name(released_digest)},
      {"released name, other content", released_name, digest, candidate_file_name(digest)},
      {"an export", "策略 v2.onnx", digest, candidate_file_name(digest)},
      {"already its candidate name", candidate_file_name(digest), digest,
       candidate_file_name(digest)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(import_file_name(c.own_name, c.digest), c.import_name) << c.what;
}

TEST(ModelIdentity, VerdictsWithDetails) {
  const auto& [released_name, released_digest] = *model_catalog().begin();
  const std::string released = read_release_model(released_name);
  std::string altered = released;
  altered.back() = static_cast<char>(altered.back() ^ 1);
  const std::string valid = proto_test::model();
  const std::string too_big(kMaxModelBytes + 1, 'x');
  const std::string empty;
  const std::string not_onnx = "not a model";
  // The returned callable refers to the content without copying it, so pass a string that outlives
  // the call, not a temporary.
  const auto digest_of = [](const std::string& content) {
    return [&content] { return sha256_hex(content); };
  };
  struct Case {
    const char* what;
    std::string name;
    const std::string& content;
    const char* reason;
    std::string detail;
    RefusalGroup group;
  };
  // The size rows use "x.onnx", a name that would fail the naming rule, which shows that size is
  // judged first. One byte over the limit still rounds to 16.0 MiB, so the detail also gives exact
  // counts. In the last row the first byte 'n' is 0x6e = 110 = 13 * 8 + 6, read as field 13 with
  // wire type 6.
  const Case cases[] = {
      {"empty", "x.onnx", empty, kSize, "0 bytes: the file is empty", RefusalGroup::kSize},
      {"16 MiB + 1", "x.onnx", too_big, kSize,
       "16777217 bytes (16.0 MiB), 1 over the limit of 16777216 (16 MiB)", RefusalGroup::kSize},
      {"released name, altered content", released_name, altered, kCatalog,
       "SHA-256 " + sha256_hex(altered) + ", the released model's " + released_digest,
       RefusalGroup::kReleasedAltered},
      {"an export under its own name", "policy.onnx", valid, kIdentity,
       "name 'policy.onnx', by content " + candidate_of(valid), RefusalGroup::kNaming},
      {"a candidate that fails the check", candidate_of(not_onnx), not_onnx,
       "Unsupported ONNX protobuf wire type", "field 13, wire type 6 at byte 0",
       RefusalGroup::kNotOnnx},
  };
  for (const auto& c : cases) {
    const ModelVerdict verdict = judge_model_upload(c.name, c.content, digest_of(c.content));
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
    EXPECT_EQ(verdict.detail, c.detail) << c.what;
    // Compared through the group, so hint wording can change without touching this table.
    EXPECT_EQ(verdict.headline, refusal_hint(c.group).headline) << c.what;
    EXPECT_EQ(verdict.fix, refusal_hint(c.group).fix) << c.what;
  }
  const ModelVerdict accepted = judge_model_upload(candidate_of(valid), valid, digest_of(valid));
  EXPECT_TRUE(accepted.accepted());
  // The joined string is empty only when all three parts are.
  EXPECT_EQ(accepted.detail + accepted.headline + accepted.fix, "");
  // What the digest raises is the verdict, as the message alone.
  const ModelVerdict unhashed = judge_model_upload(
      candidate_of(valid), valid, []() -> std::string { throw UserError("无法校验模型文件。"); });
  EXPECT_EQ(unhashed.reason, "无法校验模型文件。");
  EXPECT_EQ(unhashed.headline, "");
  // Anything else is no verdict on the file: the caller gets it as it was.
  const auto judging_throws = [&valid](auto error) {
    return [&valid, error] {
      judge_model_upload(candidate_of(valid), valid, [error]() -> std::string { throw error; });
    };
  };
  // The second pair of parentheses runs the callable; without it nothing would be judged.
  EXPECT_THROW(judging_throws(std::bad_alloc())(), std::bad_alloc);
  EXPECT_THROW(judging_throws(std::system_error(
                   std::make_error_code(std::errc::resource_unavailable_try_again)))(),
               std::system_error);
  EXPECT_THROW(judging_throws(std::logic_error("a step out of order"))(), std::logic_error);
}

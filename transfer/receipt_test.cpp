/*
 * Checks receipt verification through real files and, for the size bound, also through text
 * already in memory. Most receipts are templates with $ markers, filled with digests of the same
 * fixed selection, written to a temporary folder and verified, and the resulting message is
 * compared with the expected one. The messages are spelled out here again, so a change of wording
 * in the checker must be made here too. The later tests cover the returned value, the size and
 * depth bounds, and a missing file.
 */
#include "transfer/receipt.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/crypto.h"
#include "base/user_error.h"
#include "testing/test_support.h"
#include "transfer/upload_archive.h"

namespace fs = std::filesystem;

namespace {

const char kOk[] = "";
const char kMismatch[] = "机器人回执与本次导入不匹配。";
const char kInvalid[] = "机器人回执中的模型无效。";
const char kDigest[] = "机器人回执中的摘要不匹配。";
const char kMissing[] = "机器人回执缺少所选模型。";
const char kTooLong[] = "接收回执过长，状态未确认。";

const ModelSelection kSelection = {{"a.onnx", "first model"}, {"b.onnx", "second model"}};

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Fills in $SET, $DIR, $A and $B (the set id, the staging folder, the digests),
// and $USET and $UB in uppercase hex.
std::string fill(std::string text) {
  const std::string set = sha256_hex(selection_text(kSelection));
  const std::pair<std::string, std::string> slots[] = {
      {"$SET", set},
      {"$DIR", ".local/share/lumenkite-import/sets/" + set + "/models"},
      {"$A", sha256_hex("first model")},
      {"$B", sha256_hex("second model")},
      {"$USET", upper(set)},
      {"$UB", upper(sha256_hex("second model"))},
  };
  // No marker is part of another ("$SET" does not occur in "$USET"), and no replacement holds a
  // "$", so the order of the slots does not matter and each inner loop ends.
  for (const auto& slot : slots)
    for (std::size_t at; (at = text.find(slot.first)) != std::string::npos;)
      text.replace(at, slot.first.size(), slot.second);
  return text;
}

const std::string kHead = R"("schema":1,"state":"staged","set_id":"$SET","directory":"$DIR")";
const std::string kModels =
    R"("models":[{"file":"a.onnx","sha256":"$A"},{"file":"b.onnx","sha256":"$B"}])";
// The cases cut this text by position: substr(1) drops the opening brace, and substr(12) drops the
// brace, the 8 characters of the quoted key and the 3 of ":1,". A change at the start of kHead
// shifts those cuts.
const std::string kGood = "{" + kHead + "," + kModels + "}";

std::string with_models(const std::string& models) {
  return "{" + kHead + ",\"models\":[" + models + "]}";
}

// The message verify_receipt raises for the receipt text, or "" when it passes.
std::string outcome(const std::string& text) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "receipt.json";
  write_bytes(path, text);
  return error_of([&] { verify_receipt(path, kSelection); });
}

// `depth` levels of arrays and objects in turn around a 0.
std::string nested(int depth) {
  std::string open;
  std::string close;
  for (int i = 0; i < depth; ++i) {
    // nested(3) gives [{"k":[0]}]: even steps open an array and odd ones an object, and each
    // closer goes in front of the earlier ones so that the pairs match.
    open += i % 2 ? "{\"k\":" : "[";
    close.insert(0, i % 2 ? "}" : "]");
  }
  return open + "0" + close;
}

}  // namespace

TEST(VerifyReceipt, Cases) {
  const std::string a = R"({"file":"a.onnx","sha256":"$A"})";
  const std::string b = R"({"file":"b.onnx","sha256":"$B"})";
  // Some rows rely on the order of the checks. In "first bad element decides" the unknown name x
  // is refused before the string after it is looked at, and in "repeated entry" the second a is no
  // longer open, so both give the digest message.
  const struct {
    const char* what;
    std::string receipt;
    const char* expected;
  } cases[] = {
      {"good", kGood, kOk},
      {"surrounded by whitespace", " \r\n\t" + kGood + "\n\n", kOk},
      {"models in another order", with_models(b + "," + a), kOk},
      {"schema 1.0", R"({"schema":1.0,)" + kGood.substr(12), kOk},
      {"schema 1e0", R"({"schema":1e0,)" + kGood.substr(12), kOk},
      {"second object after it", kGood + R"({"schema":2})", kOk},
      {"log lines after it", kGood + "\nstaged 2 models\n[", kOk},
      {"extra keys", R"({"at":"2024-01-01",)" + kGood.substr(1), kOk},
      {"empty file", "", kMismatch},
      {"whitespace only", " \n\t ", kMismatch},
      {"array at the top", "[" + kGood + "]", kMismatch},
      {"string at the top", R"("staged")", kMismatch},
      {"syntax error", kGood.substr(0, kGood.size() - 1), kMismatch},
      {"log line in front", "staging...\n" + kGood, kMismatch},
      {"no schema", "{" + kGood.substr(12), kMismatch},
      {"schema as a string", R"({"schema":"1",)" + kGood.substr(12), kMismatch},
      {"schema 2", R"({"schema":2,)" + kGood.substr(12), kMismatch},
      {"schema 1.5", R"({"schema":1.5,)" + kGood.substr(12), kMismatch},
      {"state true",
       R"({"schema":1,"state":true,"set_id":"$SET","directory":"$DIR",)" + kModels + "}",
       kMismatch},
      {"state other",
       R"({"schema":1,"state":"Staged","set_id":"$SET","directory":"$DIR",)" + kModels + "}",
       kMismatch},
      {"set id uppercase",
       R"({"schema":1,"state":"staged","set_id":"$USET","directory":"$DIR",)" + kModels + "}",
       kMismatch},
      {"no set id", R"({"schema":1,"state":"staged","directory":"$DIR",)" + kModels + "}",
       kMismatch},
      {"directory with a slash",
       R"({"schema":1,"state":"staged","set_id":"$SET","directory":"$DIR/",)" + kModels + "}",
       kMismatch},
      {"directory without models",
       R"({"schema":1,"state":"staged","set_id":"$SET","directory":".local/share/lumenkite-import/sets/$SET",)" +
           kModels + "}",
       kMismatch},
      {"models an object", "{" + kHead + R"(,"models":{"file":"a.onnx"}})", kMismatch},
      {"no models", "{" + kHead + "}", kMismatch},
      {"number beyond a double", R"({"big":1e999,)" + kGood.substr(1), kMismatch},
      {"negative number beyond a double", R"({"schema":-1e400})", kMismatch},
      {"entry a string", with_models(a + R"(,"b.onnx")"), kInvalid},
      {"entry null", with_models("null," + a + "," + b), kInvalid},
      {"digest uppercase", with_models(a + R"(,{"file":"b.onnx","sha256":"$UB"})"), kDigest},
      {"digest of the other model", with_models(R"({"file":"a.onnx","sha256":"$B"},)" + b),
       kDigest},
      {"repeated entry", with_models(a + "," + a + "," + b), kDigest},
      {"entry not selected", with_models(a + "," + b + R"(,{"file":"c.onnx","sha256":"$A"})"),
       kDigest},
      {"entry without file", with_models(a + R"(,{"sha256":"$B"})"), kDigest},
      {"file with models/ prefix", with_models(a + R"(,{"file":"models/b.onnx","sha256":"$B"})"),
       kDigest},
      {"first bad element decides", with_models(R"({"file":"x"},"not an object")"), kDigest},
      {"empty models", with_models(""), kMissing},
      {"one model missing", with_models(b), kMissing},
  };
  // Markers are filled in only here, so rows can be cut and joined while their positions are still
  // fixed; the row's name is printed when it fails.
  for (const auto& c : cases) EXPECT_EQ(outcome(fill(c.receipt)), c.expected) << c.what;
}

TEST(VerifyReceipt, ReturnsTheReceiptAsRead) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "receipt.json";
  write_bytes(path,
              fill(R"({"at":"2024-01-01T00:00:00Z","schema":1,"state":"staged","set_id":"$SET",)"
                   R"("directory":"$DIR","models":[{"file":"b.onnx","sha256":"$B","bytes":12},)"
                   R"({"file":"a.onnx","sha256":"$A"}]})"));
  const StagingReceipt receipt = verify_receipt(path, kSelection);
  ASSERT_TRUE(receipt.is<picojson::object>());
  EXPECT_EQ(receipt.get("at").to_str(), "2024-01-01T00:00:00Z");
  const auto& models = receipt.get("models").get<picojson::array>();
  // The entries keep the receipt's own order, b before a, and members the check does not read,
  // such as "bytes", are still there.
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].get("file").to_str(), "b.onnx");
  EXPECT_EQ(models[0].get("bytes").get<double>(), 12.0);
}

TEST(VerifyReceipt, SizeLimit) {
  const std::string good = fill(kGood);
  // Padding is measured after the markers are filled, since the digests make the text longer.
  // Blanks after the closing brace are not parsed, so these 32768 bytes differ from the good
  // receipt in length only.
  const std::string exact = good + std::string(32768 - good.size(), ' ');
  EXPECT_EQ(outcome(exact), kOk);
  EXPECT_EQ(outcome(exact + " "), kTooLong);
  // This is not JSON either, but size is checked first, so the length message wins.
  EXPECT_EQ(outcome(std::string(40000, 'x')), kTooLong);
  // Text already read has the same bound.
  const ModelDigests digests = hash_selection(kSelection);
  EXPECT_TRUE(verify_receipt_text(exact, digests).is<picojson::object>());
  EXPECT_THROW(verify_receipt_text(exact + " ", digests), UserError);
}

TEST(VerifyReceipt, NestingDepth) {
  const auto with_extra = [](const std::string& value) {
    return fill("{" + kHead + ",\"extra\":" + value + "," + kModels + "}");
  };
  // The receipt object itself is the first level.
  EXPECT_EQ(outcome(with_extra(nested(63))), kOk);
  // The receipt object plus 64 levels makes 65, one above the limit; the 63 before it made exactly
  // 64.
  EXPECT_EQ(outcome(with_extra(nested(64))), kMismatch);
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  EXPECT_EQ(
      outcome(with_extra("\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"")),
      kOk);
  // About 30 KB of nested objects, far beyond what the parser's own bound sees.
  std::string deep;
  // Each level takes 5 characters to open and 1 to close, so 5000 levels around the 1 make 30001
  // bytes.
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(5000, '}');
  // Above the size limit the receipt would be refused for its length and the depth scan would not
  // be reached.
  ASSERT_LE(with_extra(deep).size(), 32768u);
  EXPECT_EQ(outcome(with_extra(deep)), kMismatch);
  // Whatever follows the first value is never parsed.
  EXPECT_EQ(outcome(fill(kGood) + std::string(1000, '[')), kOk);
}

TEST(VerifyReceipt, MissingFileIsAFileSystemError) {
  const ScopedTempDir tmp;
  const fs::path path = tmp.path() / "receipt.json";
  // outcome() writes the file before checking it, so this case calls verify_receipt itself. The
  // error comes from asking for the file's size, before any read, and is not turned into a
  // UserError.
  const auto error = caught<fs::filesystem_error>([&] { verify_receipt(path, kSelection); });
  ASSERT_TRUE(error) << "a missing receipt passed";
  EXPECT_EQ(error->path1(), path);
  EXPECT_EQ(error->code(), std::errc::no_such_file_or_directory);
}

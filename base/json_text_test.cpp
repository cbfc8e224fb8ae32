#include "base/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json_value_text.h"

namespace {

picojson::value parsed(const std::string& text) {
  picojson::value value;
  EXPECT_EQ(picojson::parse(value, text), "") << text;
  return value;
}

const char kFffd[] = "\xef\xbf\xbd";

}  // namespace

TEST(JsonText, StringsForEachReader) {
  const std::string r = kFffd;
  const struct {
    std::string in, valid_utf8, api_reply;
  } cases[] = {
      {"a/b", "\"a/b\"", "\"a\\/b\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\"", "\"say \\\"hi\\\" \\\\ there\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\"", "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\"", "\"\\u007f\""},
      // U+2028 and U+2029 are JSON as they are; a C1 control is well-formed text.
      {"模型集 \xe2\x80\xa8\xe2\x80\xa9", "\"模型集 \xe2\x80\xa8\xe2\x80\xa9\"",
       "\"模型集 \xe2\x80\xa8\xe2\x80\xa9\""},
      {"\xc2\x85", "\"\xc2\x85\"", "\"\xc2\x85\""},
      {"\xf0\x9f\x99\x82", "\"\xf0\x9f\x99\x82\"", "\"\xf0\x9f\x99\x82\""},
      // Not UTF-8: for a reader that needs text each stray byte becomes U+FFFD;
      // a reply passes the bytes on.
      {"a\x80z", "\"a" + r + "z\"", "\"a\x80z\""},
      {"\xe6\xa8", "\"" + r + r + "\"", "\"\xe6\xa8\""},                          // cut short
      {"\xc0\xaf", "\"" + r + r + "\"", "\"\xc0\xaf\""},                          // overlong "/"
      {"\xed\xa0\x80", "\"" + r + r + r + "\"", "\"\xed\xa0\x80\""},              // a surrogate
      {"\xf4\x90\x80\x80", "\"" + r + r + r + r + "\"", "\"\xf4\x90\x80\x80\""},  // past U+10FFFF
      {"\xff", "\"" + r + "\"", "\"\xff\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.in, JsonStrings::kValidUtf8), c.valid_utf8)
        << testing::PrintToString(c.in);
    EXPECT_EQ(json_string(c.in, JsonStrings::kApiReply), c.api_reply)
        << testing::PrintToString(c.in);
    EXPECT_TRUE(parsed(c.valid_utf8).is<std::string>());
  }
}

// The replies' bytes are the JSON library's own serialisation, which wrote
// them before: every byte, alone and among text, and numbers at the edges.
TEST(JsonText, RepliesKeepTheJsonLibrarysBytes) {
  picojson::array values;
  std::string every_byte;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    values.emplace_back(one);
    values.emplace_back("模" + one + "/x");
    every_byte += one;
  }
  values.emplace_back(every_byte);
  for (const double number : {0.0, -0.0, 1.0, -3.0, 0.5, 0.1, 1e300, -1e-300, 9007199254740991.0,
                              9007199254740992.0, -9007199254740993.0, 123456789.25}) {
    values.emplace_back(number);
  }
  picojson::object body;
  body["receipt"] = parsed(
      "{\"schema\":1,\"directory\":\".local/share/lumenkite-import/sets/ab/models\","
      "\"models\":[{\"file\":\"walk-flat.onnx\",\"sha256\":\"cd\"}],\"previous\":null}");
  body["ok"] = picojson::value(true);
  body["error"] = picojson::value("拒绝来自其他网页的请求。");
  body["values"] = picojson::value(values);
  const picojson::value reply(body);
  EXPECT_EQ(json_text(reply, JsonStrings::kApiReply), reply.serialize());
}

TEST(JsonText, ValuesAsTheReceiptHasThem) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1", "1"},
      {"-3", "-3"},
      {"0.5", "0.5"},
      {"9007199254740991", "9007199254740991"},
      {"9007199254740993", "9007199254740992"},
      {"1e300", "1.0000000000000001e+300"},
      {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
      {"{\"b\": [1, \"x/y\"], \"a\": {\"c\": null}}", "{\"a\":{\"c\":null},\"b\":[1,\"x/y\"]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(parsed(c.in)), c.out) << c.in;
  // Read back, the text is the same value.
  const picojson::value receipt = parsed(
      "{\"schema\":1,\"state\":\"staged\",\"set_id\":\"ab\",\"models\":[{\"file\":\"walk-flat."
      "onnx\",\"sha256\":\"cd\"}],\"previous\":\"same\"}");
  EXPECT_EQ(parsed(json_text(receipt)), receipt);
}

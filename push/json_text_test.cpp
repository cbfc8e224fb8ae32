/*
 * Pins the writer's output byte for byte, then has picojson read it back. The string table builds
 * values straight from C++ strings, so it can hold bytes that are not UTF-8; the other tests start
 * from JSON text and pass through the parser before they reach the writer.
 */
#include "push/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

picojson::value parsed(const std::string& text) {
  picojson::value value;
  // parse returns an error text, empty on success. ASSERT needs a void function, so a failed parse
  // is recorded and the value is still returned.
  EXPECT_EQ(picojson::parse(value, text), "") << text;
  return value;
}

}  // namespace

TEST(JsonText, StringsAreEscapedAsTheStandardAsksAndNoMore) {
  // Strings rather than char pointers: one input starts with a NUL byte, which only the
  // constructor with a length keeps.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a/b", "\"a/b\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"模型集 \xe2\x80\xa8", "\"模型集 \xe2\x80\xa8\""},  // U+2028 is JSON as it is
      {"\xf0\x9f\x99\x82", "\"\xf0\x9f\x99\x82\""},
      // Not UTF-8: each stray byte becomes U+FFFD, the rest stays.
      {"a\x80z", "\"a\xef\xbf\xbdz\""},
      {"\xe6\xa8", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // cut short
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong "/"
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    const std::string text = json_text(picojson::value(c.in));
    EXPECT_EQ(text, c.out) << c.in;
    // Only the type is checked, since a replaced byte cannot come back as it was.
    EXPECT_TRUE(parsed(text).is<std::string>());
  }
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
      {"[true,false,null,[],{}]", "[true,false,null,[],{}]"},
      {"{\"b\": [1, \"x/y\"], \"a\": {\"c\": null}}", "{\"a\":{\"c\":null},\"b\":[1,\"x/y\"]}"},
  };
  // picojson keeps an object in an ordered map, so "b" before "a" in the input comes out as "a"
  // before "b".
  for (const auto& c : cases) EXPECT_EQ(json_text(parsed(c.in)), c.out) << c.in;
}

TEST(JsonText, AReceiptReadsBackAsTheSameValue) {
  const std::string receipt =
      "{\"schema\":1,\"state\":\"staged\",\"set_id\":\"ab\",\"directory\":"
      "\".local/share/lumenkite-import/sets/ab/models\",\"models\":[{\"file\":\"walk-flat.onnx\","
      "\"sha256\":\"cd\"}],\"previous\":\"same\"}";
  const picojson::value value = parsed(receipt);
  const std::string text = json_text(value);
  EXPECT_EQ(parsed(text), value);
  // "\/" reads back as "/", so the comparison of values would not notice it; the text itself has
  // to be searched.
  EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
}

/*
 * Tests the refusal type from its table of reasons to the text a caller prints. The reasons are
 * looked up by text and matched to their hints, a detail is completed against a file, names are
 * escaped for details and for JSON, and verdicts are built from both kinds of error.
 */
#include "modelcheck/model_refusal.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "base/json_text.h"
#include "modelcheck/model_identity.h"

TEST(ModelRefusal, EveryReasonHasItsGroupsHint) {
  std::set<std::string> texts;
  for (const RefusalReason* reason : reasons::kAll) {
    // Texts must be unique, because an import's reply is traced back to its group by text alone.
    EXPECT_TRUE(texts.insert(reason->text).second) << reason->text;
    const RefusalHint* hint = refusal_hint_for(reason->text);
    ASSERT_NE(hint, nullptr) << reason->text;
    // Compares addresses: the lookup must return the group's own hint object, not an equal copy.
    EXPECT_EQ(hint, &refusal_hint(reason->group)) << reason->text;
    EXPECT_NE(std::string(hint->headline), "") << reason->text;
    EXPECT_NE(hint->fix, "") << reason->text;
  }
  // This text is not in kAll, so the lookup has to know it separately.
  EXPECT_EQ(refusal_hint_for(wrong_size_message()), &refusal_hint(RefusalGroup::kSize));
  EXPECT_EQ(refusal_hint_for("无法校验模型文件。"), nullptr);
  // The trailing space shows that the whole text must match, not a prefix.
  EXPECT_EQ(refusal_hint_for("Unsupported ONNX operator "), nullptr);
  // The fix names every operator the check accepts.
  const std::string& fix = refusal_hint(RefusalGroup::kOperator).fix;
  // The count and the last operator, with the full stop after it, are pinned here; a change to the
  // accepted set has to update both.
  EXPECT_NE(fix.find("31 种"), std::string::npos) << fix;
  EXPECT_NE(fix.find("、Softsign。"), std::string::npos) << fix;
}

TEST(ModelRefusal, PlacedOnceAgainstTheWholeFile) {
  const std::string file = "0123456789";
  struct Case {
    const char* what;
    std::string detail;
    const char* at;
    std::string context;
    std::string placed;
  };
  // The pointers refer into `file`, so data() + 4 gives "at byte 4" and data() + size() gives byte
  // 10. The literal "obs" lies outside it and adds no offset, just the context.
  const Case cases[] = {
      {"inside", "field 1", file.data() + 4, "node 0", "field 1 at byte 4; node 0"},
      {"at the end", "field 1", file.data() + file.size(), "", "field 1 at byte 10"},
      {"elsewhere", "'obs' defined again", "obs", "initializer 0",
       "'obs' defined again; initializer 0"},
      {"no detail of its own", "", nullptr, "Relu, node 3", "Relu, node 3"},
      {"nothing to add", "field 1", nullptr, "", "field 1"},
  };
  for (const auto& c : cases) {
    ModelRefusal refusal(reasons::kWireType, c.detail, c.at);
    EXPECT_FALSE(refusal.placed()) << c.what;
    refusal.place(file, c.context);
    EXPECT_EQ(refusal.detail(), c.placed) << c.what;
    // A second call must change nothing, so an outer caller cannot add its context over the inner
    // one's.
    refusal.place(file, "again");
    EXPECT_EQ(refusal.detail(), c.placed) << c.what;
    EXPECT_STREQ(refusal.what(), "Unsupported ONNX protobuf wire type") << c.what;
  }
  ModelRefusal whole(reasons::kShape, "obs [2,61]");
  EXPECT_TRUE(whole.placed());
  whole.place(file, "graph input");
  EXPECT_EQ(whole.detail(), "obs [2,61]");
}

TEST(ModelRefusal, NamesAndJsonTexts) {
  struct Case {
    std::string raw;
    std::string quoted;
    std::string json;
  };
  // The two outputs differ on purpose: a detail escapes the raw byte as \xNN, while JSON puts
  // U+FFFD in place of each bad byte. DEL and the C1 control are valid in JSON and pass unchanged
  // there. The last row has 65 bytes, so the name is cut to 64 plus an ellipsis and the JSON is
  // not.
  const Case cases[] = {
      {"ln1", "'ln1'", "\"ln1\""},
      {"a'b\\c\"", "'a\\'b\\\\c\"'", "\"a'b\\\\c\\\"\""},
      {"策略 v2", "'策略 v2'", "\"策略 v2\""},
      {"\x01\n\x7f", "'\\x01\\x0a\\x7f'", "\"\\u0001\\n\x7f\""},
      {"\xff", "'\\xff'", "\"\xef\xbf\xbd\""},
      {"\xc0\xaf", "'\\xc0\\xaf'", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong '/'
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xc2\x85", "'\\xc2\\x85'", "\"\xc2\x85\""},  // a C1 control: well-formed, not shown
      {"\xe7\xad", "'\\xe7\\xad'", "\"\xef\xbf\xbd\xef\xbf\xbd\""},  // cut short
      {std::string(65, 'a'), "'" + std::string(64, 'a') + "…'", "\"" + std::string(65, 'a') + "\""},
  };
  for (const auto& c : cases) {
    // PrintToString keeps raw control bytes readable in a failure message.
    EXPECT_EQ(quoted_name(c.raw), c.quoted) << testing::PrintToString(c.raw);
    EXPECT_EQ(json_string(c.raw), c.json) << testing::PrintToString(c.raw);
  }
}

TEST(ModelRefusal, Verdicts) {
  const ModelVerdict refused = verdict_of(ModelRefusal(reasons::kOperator, "Conv, node 0"));
  EXPECT_FALSE(refused.accepted());
  EXPECT_EQ(refused.reason, "Unsupported ONNX operator");
  EXPECT_EQ(refused.detail, "Conv, node 0");
  EXPECT_EQ(refused.headline, refusal_hint(RefusalGroup::kOperator).headline);
  EXPECT_EQ(refused.fix, refusal_hint(RefusalGroup::kOperator).fix);
  EXPECT_EQ(verdict_json_members(refused),
            "\"accepted\":false,\"reason\":\"Unsupported ONNX operator\",\"detail\":\"Conv, node "
            "0\",\"headline\":" +
                json_string(refused.headline) + ",\"fix\":" + json_string(refused.fix));
  // Another error shows its message alone.
  const ModelVerdict other = verdict_of(UserError("无法校验模型文件。"));
  EXPECT_EQ(other.reason, "无法校验模型文件。");
  EXPECT_EQ(other.detail + other.headline + other.fix, "");
  // A default verdict has an empty reason, which is what counts as accepted.
  EXPECT_EQ(verdict_json_members(ModelVerdict{}),
            "\"accepted\":true,\"reason\":\"\",\"detail\":\"\",\"headline\":\"\",\"fix\":\"\"");
}

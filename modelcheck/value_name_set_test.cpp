/*
 * Checks the name table through growth, exact lookups and both kinds of refusal, with their text
 * and byte position. The table keeps pointers and not copies, so the names that stay in a set live
 * in a vector or one buffer that is left unchanged while the set is used. A refusal is caught,
 * placed against that buffer and compared as a whole sentence.
 */
#include "modelcheck/value_name_set.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modelcheck/model_refusal.h"
#include "testing/test_support.h"

namespace {

// The detail of the refusal `add` raises, placed against `bytes`; "" when it adds.
std::string refusal_detail(std::string_view bytes, const std::function<void()>& add) {
  std::optional<ModelRefusal> refusal = caught<ModelRefusal>(add);
  if (!refusal) return "";
  EXPECT_STREQ(refusal->what(), "Duplicate or excessive ONNX graph values");
  refusal->place(bytes, "");
  return refusal->detail();
}

}  // namespace

TEST(ValueNameSet, KeepsEveryNameThroughGrowth) {
  std::vector<std::string> names;
  // Lengths run from 1 to 44 bytes, on both sides of the hash's eight-byte words; 20,000 names
  // take the table from 64 slots to 65,536.
  for (int i = 0; i < 20000; ++i) names.push_back(std::string(i % 40, 'x') + std::to_string(i));
  ValueNameSet set;
  for (const auto& name : names) add_value_name(set, name);
  for (const auto& name : names) {
    ASSERT_TRUE(has_value_name(set, name)) << name;
    ASSERT_FALSE(has_value_name(set, name + "x")) << name;
    // The copy has another address, so bytes must be compared, not pointers. The throw comes
    // before a slot is written, so no pointer to the temporary stays behind.
    ASSERT_THROW(add_value_name(set, std::string(name)), ModelRefusal) << name;
  }
  EXPECT_EQ(set.count, names.size());
}

TEST(ValueNameSet, RefusesARepeatedNameAndOneBeyondTheLimit) {
  // The set keeps views, so the names live in one buffer, as in a model.
  std::string bytes = "obs|r|R|r";
  const std::string_view all(bytes);
  ValueNameSet set;
  add_value_name(set, all.substr(0, 3));
  add_value_name(set, all.substr(4, 1));
  add_value_name(set, all.substr(6, 1));
  EXPECT_TRUE(has_value_name(set, "r"));
  EXPECT_TRUE(has_value_name(set, "R"));
  EXPECT_FALSE(has_value_name(set, "o"));
  EXPECT_EQ(refusal_detail(all, [&] { add_value_name(set, all.substr(8, 1)); }),
            "'r' defined again at byte 8");

  std::string many;
  // Filled completely before any view is taken: a later append could move the buffer under the
  // set's pointers.
  for (std::size_t i = 0; i <= kMaxValueNames; ++i) many += "v" + std::to_string(i) + "|";
  ValueNameSet full;
  std::size_t start = 0;
  std::string detail;
  for (std::size_t i = 0; i <= kMaxValueNames; ++i) {
    const std::size_t end = many.find('|', start);
    const std::string_view name = std::string_view(many).substr(start, end - start);
    detail = refusal_detail(many, [&] { add_value_name(full, name); });
    if (!detail.empty()) {
      EXPECT_EQ(i, kMaxValueNames);
      EXPECT_EQ(detail, "'v65536' beyond 65536 values at byte " + std::to_string(start));
    }
    start = end + 1;
  }
  // The expectations in the loop run only on a refusal, so a set that accepted every name would
  // pass without this line.
  EXPECT_FALSE(detail.empty());
  EXPECT_EQ(full.count, kMaxValueNames);
}

/*
 * Table-driven tests of the wire reader, from single varints up through fields, whole-message
 * walks and required lookups. Each row pairs encoded bytes with the expected result or the
 * refusal's reason, where an empty reason means success. The last test also checks the detail text
 * and the byte offset, which is known only once the refusal is placed in the whole file. Bytes
 * come from the encoder helpers, or are spelled out where the encoding itself matters.
 */
#include "modelcheck/proto_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "modelcheck/model_refusal.h"
#include "testing/proto_test_encoder.h"
#include "testing/test_support.h"

using namespace proto_test;

namespace {

// Takes ints so that values above 0x7f can be written without a cast in the tables.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace

TEST(ProtoReader, TakeVarint) {
  struct Case {
    std::string input;
    std::uint64_t value;
    std::size_t consumed;
    const char* error;
  };
  // Nine bytes of seven set bits fill bits 0 to 62, and the final 1 sets bit 63, which makes
  // UINT64_MAX in the longest encoding allowed.
  const std::string max_value = std::string(9, '\xff') + '\x01';
  // The pairs around ten bytes mark the limit: a last byte of 1 fits, 2 would need bit 64, and a
  // tenth byte that still has its continuation bit is invalid, not truncated. Nine continuing
  // bytes with nothing after them are truncated.
  const Case cases[] = {
      {"", 0, 0, "Truncated ONNX protobuf varint"},
      {bytes({0x00}), 0, 1, ""},
      {bytes({0x7f, 0x55}), 127, 1, ""},
      {bytes({0x80, 0x00}), 0, 2, ""},  // redundant encodings are accepted
      {bytes({0xac, 0x02}), 300, 2, ""},
      {max_value, UINT64_MAX, 10, ""},
      {std::string(9, '\xff') + '\x02', 0, 0, "Invalid ONNX protobuf varint"},
      {std::string(10, '\xff'), 0, 0, "Invalid ONNX protobuf varint"},
      {std::string(9, '\x80') + '\x00', 0, 10, ""},
      {bytes({0x80}), 0, 0, "Truncated ONNX protobuf varint"},
      {std::string(9, '\xff'), 0, 0, "Truncated ONNX protobuf varint"},
  };
  for (const auto& c : cases) {
    ProtoReader reader(c.input);
    std::uint64_t value = 0;
    EXPECT_EQ(error_of([&] { value = take_varint(reader); }), c.error)
        << testing::PrintToString(c.input);
    // The value and consumed columns of failing rows are placeholders and are not compared.
    if (*c.error) continue;
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reader.remaining, c.input.size() - c.consumed);
    // Checks the pointer as well as the count, since take_varint moves the two separately.
    EXPECT_EQ(reinterpret_cast<const char*>(reader.data), c.input.data() + c.consumed);
  }
}

TEST(ProtoReader, NextField) {
  struct Case {
    std::string input;
    std::uint32_t number;
    std::uint32_t wire_type;
    std::uint64_t value;
    std::string payload;
    const char* error;
  };
  // The first row is key 8, field 1 as a varint, with value 22 + (1 << 7) = 150. The largest field
  // number is 536870911, or 2^29 - 1. The five-byte key decodes to 0x10 << 28 = 2^32, one past the
  // range, so it is refused for its number although its low three bits are a valid wire type.
  const Case cases[] = {
      {bytes({0x08, 0x96, 0x01}), 1, 0, 150, "", ""},
      {lfield(7, "abc"), 7, 2, 0, "abc", ""},
      {lfield(2, ""), 2, 2, 0, "", ""},
      {key(3, 1) + "12345678", 3, 1, 0, "12345678", ""},
      {key(4, 5) + "1234", 4, 5, 0, "1234", ""},
      {key(536870911, 5) + "1234", 536870911, 5, 0, "1234", ""},  // key 2^32 - 3
      {bytes({0x00}), 0, 0, 0, "", "Invalid ONNX protobuf field number"},
      {bytes({0x02, 0x00}), 0, 0, 0, "", "Invalid ONNX protobuf field number"},
      {bytes({0x07}), 0, 0, 0, "", "Invalid ONNX protobuf field number"},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x10}), 0, 0, 0, "", "Invalid ONNX protobuf field number"},
      {key(536870911, 7), 0, 0, 0, "", "Unsupported ONNX protobuf wire type"},  // key 2^32 - 1
      {key(1, 3), 0, 0, 0, "", "Unsupported ONNX protobuf wire type"},
      {key(1, 4), 0, 0, 0, "", "Unsupported ONNX protobuf wire type"},
      {key(1, 6) + "xxxxxxxx", 0, 0, 0, "", "Unsupported ONNX protobuf wire type"},
      {key(1, 2) + varint(4) + "abc", 0, 0, 0, "", "Truncated ONNX protobuf field"},
      {key(1, 1) + "1234567", 0, 0, 0, "", "Truncated ONNX protobuf field"},
      {key(1, 5) + "123", 0, 0, 0, "", "Truncated ONNX protobuf field"},
      {key(1, 2) + varint(UINT64_MAX), 0, 0, 0, "", "Truncated ONNX protobuf field"},
      {key(1, 0), 0, 0, 0, "", "Truncated ONNX protobuf varint"},
      {key(1, 2), 0, 0, 0, "", "Truncated ONNX protobuf varint"},
      {bytes({0x88}), 0, 0, 0, "", "Truncated ONNX protobuf varint"},
  };
  for (const auto& c : cases) {
    // The extra bytes lie in the same buffer but outside the view. A reader that ran past its end
    // would find them and succeed: 0x88 followed by 'r' is a complete varint, and a declared
    // length of 4 after "abc" would be met.
    const std::string input = c.input + "rest";
    ProtoReader reader(std::string_view(input).substr(0, c.input.size()));
    ProtoField field;
    EXPECT_EQ(error_of([&] { field = next_field(reader); }), c.error)
        << testing::PrintToString(c.input);
    if (*c.error) continue;
    EXPECT_EQ(field.number, c.number);
    EXPECT_EQ(field.wire_type, c.wire_type);
    EXPECT_EQ(field.value, c.value);
    EXPECT_EQ(field.payload, c.payload);
    // Each successful row is exactly one field, so nothing may be left over.
    EXPECT_EQ(reader.remaining, 0u);
    // An empty payload is left out because a varint field's default view points nowhere, so it has
    // no place in the input.
    if (!c.payload.empty()) {  // a view, not a copy
      EXPECT_GE(field.payload.data(), input.data());
      EXPECT_LT(field.payload.data(), input.data() + input.size());
    }
  }
}

TEST(ProtoReader, WalksAndLookups) {
  struct Case {
    const char* what;
    std::string message;
    std::uint32_t wanted;
    std::size_t fields;   // visited by for_each_field
    std::string payload;  // of the lookup; "-" for absent
    const char* error;    // of both, "" for none
  };
  // The two messages lie on either side of kMaxFieldsPerMessage: 65536 fields are accepted and one
  // more is refused.
  std::string fields_65536, fields_65537;
  for (int i = 0; i < 65536; ++i) fields_65536 += vfield(3, 0);
  fields_65537 = fields_65536 + vfield(3, 0);
  // The rows with a bad field after the wanted one show that a lookup does not stop at its match:
  // the rest of the message must decode too. The 300-byte row needs a two-byte length, so it also
  // takes the long varint path.
  const Case cases[] = {
      {"empty", "", 1, 0, "-", ""},
      {"absent", vfield(2, 5) + lfield(3, "x"), 1, 2, "-", ""},
      {"present once", vfield(2, 5) + lfield(1, "abc") + i32field(9), 1, 3, "abc", ""},
      {"65,536 fields", fields_65536, 1, 65536, "-", ""},
      {"65,537 fields", fields_65537, 1, 0, "", "Too many fields in an ONNX message"},
      {"twice, other wire types", vfield(1, 1) + lfield(1, "x"), 1, 2, "",
       "Duplicate singular ONNX field"},
      {"bad field after the wanted one", lfield(1, "abc") + key(5, 3), 1, 0, "",
       "Unsupported ONNX protobuf wire type"},
      {"truncated after the wanted one", lfield(1, "abc") + key(5, 2) + varint(9), 1, 0, "",
       "Truncated ONNX protobuf field"},
      {"LEN filling the rest exactly", lfield(2, std::string(300, 'z')), 2, 1,
       std::string(300, 'z'), ""},
  };
  for (const auto& c : cases) {
    std::size_t visited = 0;
    const std::string walk_error =
        error_of([&] { for_each_field(c.message, [&](const ProtoField&) { ++visited; }); });
    // A repeated number is no error for a plain walk.
    const std::string duplicate = "Duplicate singular ONNX field";
    EXPECT_EQ(walk_error, c.error == duplicate ? "" : c.error) << c.what;
    // A walk that failed has visited some fields before the fault, a number the table does not
    // give.
    if (walk_error.empty()) {
      EXPECT_EQ(visited, c.fields) << c.what;
    }
    ProtoField found;
    EXPECT_EQ(error_of([&] { found = find_singular_field(c.message, c.wanted); }), c.error)
        << c.what;
    if (*c.error) continue;
    // The marker "-" keeps an absent field apart from a present one with an empty payload.
    if (c.payload == "-") {
      EXPECT_EQ(found.number, 0u) << c.what;
    } else {
      EXPECT_EQ(found.number, c.wanted) << c.what;
      EXPECT_EQ(found.payload, c.payload) << c.what;
    }
  }
}

TEST(ProtoReader, WalksLeaveTheCallersReaderAndStopOnVisitorError) {
  const std::string message = vfield(1, 1) + vfield(2, 2) + vfield(3, 3);
  // One reader is shared by the walk and both lookups below, so any change to it would show in the
  // later checks.
  ProtoReader reader(message);
  int seen = 0;
  EXPECT_EQ(error_of([&] {
              for_each_field(reader, [&](const ProtoField& f) {
                ++seen;
                // Not a ModelRefusal, which shows that the walk passes on a visitor's own
                // exception unchanged.
                if (f.number == 2) throw std::runtime_error("stop");
              });
            }),
            "stop");
  // The third field is never handed over once the visitor has thrown at the second.
  EXPECT_EQ(seen, 2);
  // for_each_field takes its reader by value, so even an interrupted walk leaves the caller's at
  // the start.
  EXPECT_EQ(reader.remaining, message.size());
  EXPECT_EQ(find_singular_field(reader, 3).value, 3u);
  // Repeated on purpose: had the first lookup advanced the reader, this one would not find the
  // field.
  EXPECT_EQ(find_singular_field(reader, 3).value, 3u);
}

TEST(ProtoReader, RequireLenAndVarint) {
  struct Case {
    std::string message;
    bool want_len;
    const char* error;
  };
  // Fixed-width fields satisfy neither accessor. In the last row the first occurrence has the
  // wanted type, yet the call fails, because duplicates are found during the walk and the type is
  // checked after it.
  const Case cases[] = {
      {lfield(1, "abc"), true, ""},
      {vfield(1, 7), false, ""},
      {"", true, "Missing required ONNX field"},
      {"", false, "Missing required ONNX field"},
      {vfield(1, 7), true, "Expected length-delimited ONNX field"},
      {i64field(1), true, "Expected length-delimited ONNX field"},
      {lfield(1, "abc"), false, "Expected ONNX integer"},
      {i32field(1), false, "Expected ONNX integer"},
      {lfield(1, "abc") + vfield(1, 7), true, "Duplicate singular ONNX field"},
  };
  for (const auto& c : cases) {
    if (c.want_len) {
      std::string_view payload;
      EXPECT_EQ(error_of([&] { payload = require_len(c.message, 1); }), c.error);
      if (!*c.error) {
        EXPECT_EQ(payload, "abc");
      }
    } else {
      std::uint64_t value = 0;
      EXPECT_EQ(error_of([&] { value = require_varint(c.message, 1); }), c.error);
      if (!*c.error) {
        EXPECT_EQ(value, 7u);
      }
    }
  }
}

// Checks the reason, the detail and the offset together, through each way into the reader that the
// Run values select.
TEST(ProtoReader, FaultsSayWhatAndWhere) {
  enum Run { kWalk, kLookup, kLen, kVarint };
  struct Case {
    const char* what;
    std::string before;  // bytes ahead of the message, as in a whole file
    std::string message;
    Run run;
    const char* reason;
    const char* detail;  // with the byte offset from the start of `before`
  };
  // Each of these fields takes two bytes, so the 65537th starts at 65536 * 2 = 131072, the offset
  // its row expects.
  std::string fields_65537;
  for (int i = 0; i < 65537; ++i) fields_65537 += vfield(3, 0);
  // Six bytes: key, length and four letters. Offsets in the rows that use it are therefore 6 more
  // than the position within the message.
  const std::string head = lfield(7, "head");
  // The offset points at the field's key, except for a cut or oversized varint, where it points at
  // the varint itself: with head, the key of field 2 is at byte 6 and its value at byte 7. A
  // missing field has no place of its own, so the start of the message is given, and a duplicate
  // is placed at its second occurrence, 6 + 3 = 9.
  const Case cases[] = {
      {"field number 0", "", vfield(1, 1) + bytes({0x00}), kWalk,
       "Invalid ONNX protobuf field number", "field 0, wire type 0 at byte 2"},
      {"wire type 3", head, vfield(1, 1) + key(30, 3), kWalk, "Unsupported ONNX protobuf wire type",
       "field 30, wire type 3 at byte 8"},
      {"length past the end", "", vfield(2, 0) + key(1, 2) + varint(4) + "abc", kWalk,
       "Truncated ONNX protobuf field", "4 bytes declared, 3 left: field 1, wire type 2 at byte 2"},
      {"key cut short", "", bytes({0x88}), kWalk, "Truncated ONNX protobuf varint",
       "varint at byte 0"},
      {"value cut short", head, key(2, 0) + bytes({0x80}), kWalk, "Truncated ONNX protobuf varint",
       "varint of field 2, wire type 0 at byte 7"},
      {"length of ten bytes over", "", key(1, 2) + std::string(10, '\xff'), kWalk,
       "Invalid ONNX protobuf varint", "varint of field 1, wire type 2 at byte 1"},
      {"65,537 fields", "", fields_65537, kWalk, "Too many fields in an ONNX message",
       "more than 65536 fields in a message, the 65537th at byte 131072"},
      {"second occurrence", head, lfield(1, "a") + vfield(1, 2), kLookup,
       "Duplicate singular ONNX field", "second field 1, wire type 0 at byte 9"},
      {"absent", head, vfield(2, 5), kLen, "Missing required ONNX field",
       "no field 1 in the message at byte 6"},
      {"varint for bytes", head, vfield(2, 5) + vfield(1, 7), kLen,
       "Expected length-delimited ONNX field", "field 1, wire type 0 at byte 8"},
      {"bytes for a varint", "", lfield(1, "abc"), kVarint, "Expected ONNX integer",
       "field 1, wire type 2 at byte 0"},
  };
  for (const auto& c : cases) {
    const std::string file = c.before + c.message;
    // A view into file rather than c.message, so that the positions in the refusal point into the
    // buffer later given to place().
    const std::string_view message = std::string_view(file).substr(c.before.size());
    std::optional<ModelRefusal> refusal = caught<ModelRefusal>([&] {
      switch (c.run) {
        case kWalk:
          for_each_field(message, [](const ProtoField&) {});
          break;
        case kLookup:
          find_singular_field(message, 1);
          break;
        case kLen:
          require_len(message, 1);
          break;
        case kVarint:
          require_varint(message, 1);
          break;
      }
    });
    // Stops the test here when nothing was thrown, since the lines below dereference the optional.
    ASSERT_TRUE(refusal) << c.what;
    EXPECT_STREQ(refusal->what(), c.reason) << c.what;
    // The reader sees no more than the message; the offset comes with the file.
    EXPECT_FALSE(refusal->placed()) << c.what;
    // Supplies the whole file, from which the pointer becomes the " at byte N" at the end of the
    // detail.
    refusal->place(file, "");
    EXPECT_EQ(refusal->detail(), c.detail) << c.what;
  }
}

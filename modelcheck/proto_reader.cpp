/*
 * Holds the slow and failing paths of the wire reader, and the lookups built on its field walk.
 * The inline fast path calls in here for varints that are not a single byte and for errors, which
 * are thrown as ModelRefusal with a pointer to the offending bytes. The lookups go through
 * find_singular_field, so they check the whole message before returning a field.
 */
#include "modelcheck/proto_reader.h"

#include <string>

#include "modelcheck/model_refusal.h"

namespace {

const char* position(const unsigned char* at) { return reinterpret_cast<const char*>(at); }

std::string field_text(std::uint64_t key) {
  // A key packs the number above three bits of wire type: 18 is field 2, wire type 2.
  return "field " + std::to_string(key >> 3) + ", wire type " + std::to_string(key & 7);
}

std::string field_text(const ProtoField& field) {
  return "field " + std::to_string(field.number) + ", wire type " + std::to_string(field.wire_type);
}

}  // namespace

VarintRead read_long_varint(const unsigned char* data, std::uint64_t remaining, std::uint64_t key) {
  const auto fail = [&](const RefusalReason& reason) {
    // Key 0 can stand for "no field yet" because valid keys start at 8.
    throw ModelRefusal(reason, key == 0 ? "varint" : "varint of " + field_text(key),
                       position(data));
  };
  VarintRead read{0, 0};
  for (unsigned shift = 0;; shift += 7) {
    // Tested before the byte is read, so empty input fails here too.
    if (read.size == remaining) fail(reasons::kTruncatedVarint);
    const unsigned char b = data[read.size++];
    // The tenth byte has room for one bit only. Rejecting anything above 1 stops overflow and also
    // a continuation bit, so shift never goes past 63.
    if (shift == 63 && b > 1) fail(reasons::kInvalidVarint);
    // Low groups come first: 0xac 0x02 gives 44, then 2 << 7 = 256, together 300.
    read.value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return read;
  }
}

void fail_field_key(std::uint64_t key, const unsigned char* at) {
  // Repeats next_field's range test to tell which check failed: a key in range can only have been
  // refused for its wire type.
  const bool number_ok = key >= 8 && key <= 0xffffffffu;
  throw ModelRefusal(number_ok ? reasons::kWireType : reasons::kFieldNumber, field_text(key),
                     position(at));
}

void fail_truncated_field(std::uint64_t key, std::uint64_t length, std::uint64_t remaining,
                          const unsigned char* at) {
  throw ModelRefusal(reasons::kTruncatedField,
                     std::to_string(length) + " bytes declared, " + std::to_string(remaining) +
                         " left: " + field_text(key),
                     position(at));
}

void fail_field_count(const unsigned char* at) {
  throw ModelRefusal(reasons::kTooManyFields,
                     "more than " + std::to_string(kMaxFieldsPerMessage) +
                         " fields in a message, the " + std::to_string(kMaxFieldsPerMessage + 1) +
                         "th",
                     position(at));
}

void fail_duplicate(const ProtoField& second) {
  throw ModelRefusal(reasons::kDuplicateField, "second " + field_text(second), second.at);
}

void fail_missing(ProtoReader message, std::uint32_t number) {
  throw ModelRefusal(reasons::kMissingField,
                     "no field " + std::to_string(number) + " in the message",
                     position(message.data));
}

ProtoField find_singular_field(ProtoReader message, std::uint32_t number) {
  ProtoField found;
  for_each_field(message, [&](const ProtoField& field) {
    if (field.number != number) return;
    // A decoded field never has number 0, so a nonzero number means one was already found.
    if (found.number != 0) fail_duplicate(field);
    found = field;
  });
  return found;
}

std::string_view expect_len(const ProtoField& field) {
  if (field.wire_type != kWireLen)
    throw ModelRefusal(reasons::kExpectedLen, field_text(field), field.at);
  return field.payload;
}

std::uint64_t expect_varint(const ProtoField& field) {
  if (field.wire_type != kWireVarint)
    throw ModelRefusal(reasons::kExpectedInteger, field_text(field), field.at);
  return field.value;
}

std::string_view require_len(ProtoReader message, std::uint32_t number) {
  const ProtoField field = find_singular_field(message, number);
  // Must come before expect_len, which would report an absent field as one of the wrong wire type.
  if (field.number == 0) fail_missing(message, number);
  return expect_len(field);
}

std::uint64_t require_varint(ProtoReader message, std::uint32_t number) {
  const ProtoField field = find_singular_field(message, number);
  // An absent field has wire type 0, the same as a varint, so without this test it would pass as
  // the value 0.
  if (field.number == 0) fail_missing(message, number);
  return expect_varint(field);
}

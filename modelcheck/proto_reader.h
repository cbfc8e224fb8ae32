// A minimal protobuf wire reader for the model check: varints, field keys and
// payload views, with fixed limits. It never copies or owns the bytes; they
// must outlive every reader and view taken from them. Every failure throws a
// ModelRefusal with a fixed English reason and a detail met where it arose
// (the byte offset is added where the whole file is known).
#pragma once

#include <cstdint>
#include <string_view>

enum ProtoWireType : std::uint32_t {
  kWireVarint = 0,
  kWireI64 = 1,
  kWireLen = 2,
  kWireI32 = 5,
};

// A cursor over bytes it does not own. Copies are independent cursors.
struct ProtoReader {
  const unsigned char* data = nullptr;
  std::uint64_t remaining = 0;

  ProtoReader() = default;
  explicit ProtoReader(std::string_view bytes)
      : data(reinterpret_cast<const unsigned char*>(bytes.data())), remaining(bytes.size()) {}
};

// One decoded field. In the result of find_singular_field, number 0 means absent.
// Fixed-width payloads stay raw bytes; `value` is set for VARINT fields only.
struct ProtoField {
  std::uint32_t number = 0;
  std::uint32_t wire_type = 0;
  std::uint64_t value = 0;
  std::string_view payload;
  const char* at = nullptr;  // the field's key
};

// Longest walk of one message; the next field fails.
inline constexpr std::uint32_t kMaxFieldsPerMessage = 65536;

// The general case of take_varint: a varint of several bytes, or a failure.
// Takes and returns plain values so the cursor of the fast path stays in registers.
// `key` is the key of the field whose value or length this is, 0 for none.
struct VarintRead {
  std::uint64_t value;
  std::uint64_t size;
};
VarintRead read_long_varint(const unsigned char* data, std::uint64_t remaining, std::uint64_t key);

// Failures of next_field, out of line; `at` is the field's key.
[[noreturn]] void fail_field_key(std::uint64_t key, const unsigned char* at);
[[noreturn]] void fail_truncated_field(std::uint64_t key, std::uint64_t length,
                                       std::uint64_t remaining, const unsigned char* at);
[[noreturn]] void fail_field_count(const unsigned char* at);

// Decodes one base-128 varint of at most ten bytes and advances past it.
// Redundant encodings are accepted.
inline std::uint64_t take_varint(ProtoReader& reader, std::uint64_t key = 0) {
  // Keys and short lengths are one byte; keep that case inline.
  const VarintRead read = reader.remaining != 0 && *reader.data < 0x80
                              ? VarintRead{*reader.data, 1}
                              : read_long_varint(reader.data, reader.remaining, key);
  reader.data += read.size;
  reader.remaining -= read.size;
  return read.value;
}

// Decodes one field key and its payload and advances past the whole field.
// The key's range is tested before the wire type, the wire type before the payload.
inline ProtoField next_field(ProtoReader& reader) {
  const unsigned char* const at = reader.data;
  const std::uint64_t key = take_varint(reader);
  if (key < 8 || key > 0xffffffffu) fail_field_key(key, at);
  ProtoField field;
  field.at = reinterpret_cast<const char*>(at);
  field.number = static_cast<std::uint32_t>(key >> 3);
  field.wire_type = static_cast<std::uint32_t>(key & 7);
  std::uint64_t length = 0;
  switch (field.wire_type) {
    case kWireVarint:
      field.value = take_varint(reader, key);
      return field;
    case kWireI64:
      length = 8;
      break;
    case kWireI32:
      length = 4;
      break;
    case kWireLen:
      length = take_varint(reader, key);
      break;
    default:
      fail_field_key(key, at);
  }
  if (length > reader.remaining) fail_truncated_field(key, length, reader.remaining, at);
  field.payload = std::string_view(reinterpret_cast<const char*>(reader.data),
                                   static_cast<std::size_t>(length));
  reader.data += length;
  reader.remaining -= length;
  return field;
}

// Hands every field of one message to `visit`, in byte order. Nested messages
// are not entered. The caller's reader is untouched; `visit` may throw.
template <typename Visitor>
void for_each_field(ProtoReader message, Visitor&& visit) {
  std::uint32_t count = 0;
  while (message.remaining != 0) {
    if (++count > kMaxFieldsPerMessage) fail_field_count(message.data);
    visit(next_field(message));
  }
}

template <typename Visitor>
void for_each_field(std::string_view message, Visitor&& visit) {
  for_each_field(ProtoReader(message), static_cast<Visitor&&>(visit));
}

// Walks the whole message and returns the one field with this number, or an
// absent field (number 0). A second occurrence, of any wire type, fails.
ProtoField find_singular_field(ProtoReader message, std::uint32_t number);
inline ProtoField find_singular_field(std::string_view message, std::uint32_t number) {
  return find_singular_field(ProtoReader(message), number);
}

// A second occurrence of a singular field.
[[noreturn]] void fail_duplicate(const ProtoField& second);

// A field that must be present and is not, in the message that lacks it.
[[noreturn]] void fail_missing(ProtoReader message, std::uint32_t number);

// The payload of a field that must be length-delimited.
std::string_view expect_len(const ProtoField& field);

// The value of a field that must be a varint.
std::uint64_t expect_varint(const ProtoField& field);

// The payload or value of a field that must be present, once, of that wire type.
std::string_view require_len(ProtoReader message, std::uint32_t number);
std::uint64_t require_varint(ProtoReader message, std::uint32_t number);
inline std::string_view require_len(std::string_view message, std::uint32_t number) {
  return require_len(ProtoReader(message), number);
}
inline std::uint64_t require_varint(std::string_view message, std::uint32_t number) {
  return require_varint(ProtoReader(message), number);
}

// A minimal protobuf wire reader for the model check: varints, field keys and
// payload views, with fixed limits. It never copies or owns the bytes; they
// must outlive every reader and view taken from them. Every failure throws
// UserError with a fixed English text.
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
};

// Longest walk of one message; the next field fails.
inline constexpr std::uint32_t kMaxFieldsPerMessage = 65536;

[[noreturn]] void fail_proto(const char* message);

// The general case of take_varint: a varint of several bytes, or a failure.
// Takes and returns plain values so the cursor of the fast path stays in registers.
struct VarintRead {
  std::uint64_t value;
  std::uint64_t size;
};
VarintRead read_long_varint(const unsigned char* data, std::uint64_t remaining);

// Decodes one base-128 varint of at most ten bytes and advances past it.
// Redundant encodings are accepted.
inline std::uint64_t take_varint(ProtoReader& reader) {
  // Keys and short lengths are one byte; keep that case inline.
  const VarintRead read = reader.remaining != 0 && *reader.data < 0x80
                              ? VarintRead{*reader.data, 1}
                              : read_long_varint(reader.data, reader.remaining);
  reader.data += read.size;
  reader.remaining -= read.size;
  return read.value;
}

// Decodes one field key and its payload and advances past the whole field.
// The key's range is tested before the wire type, the wire type before the payload.
inline ProtoField next_field(ProtoReader& reader) {
  const std::uint64_t key = take_varint(reader);
  if (key < 8 || key > 0xffffffffu) fail_proto("Invalid ONNX protobuf field number");
  ProtoField field;
  field.number = static_cast<std::uint32_t>(key >> 3);
  field.wire_type = static_cast<std::uint32_t>(key & 7);
  std::uint64_t length = 0;
  switch (field.wire_type) {
    case kWireVarint:
      field.value = take_varint(reader);
      return field;
    case kWireI64:
      length = 8;
      break;
    case kWireI32:
      length = 4;
      break;
    case kWireLen:
      length = take_varint(reader);
      break;
    default:
      fail_proto("Unsupported ONNX protobuf wire type");
  }
  if (length > reader.remaining) fail_proto("Truncated ONNX protobuf field");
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
    if (++count > kMaxFieldsPerMessage) fail_proto("Too many fields in an ONNX message");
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

// The payload of a field that must be present and length-delimited.
std::string_view require_len(const ProtoField& field);

// The value of a field that must be present and a varint.
std::uint64_t require_varint(const ProtoField& field);

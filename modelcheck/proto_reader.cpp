#include "modelcheck/proto_reader.h"
#include "base/user_error.h"

#include <stdexcept>

void fail_proto(const char* message) { throw UserError(message); }

VarintRead read_long_varint(const unsigned char* data, std::uint64_t remaining) {
  VarintRead read{0, 0};
  for (unsigned shift = 0;; shift += 7) {
    if (read.size == remaining) fail_proto("Truncated ONNX protobuf varint");
    const unsigned char b = data[read.size++];
    if (shift == 63 && b > 1) fail_proto("Invalid ONNX protobuf varint");
    read.value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (b < 0x80) return read;
  }
}

ProtoField find_singular_field(ProtoReader message, std::uint32_t number) {
  ProtoField found;
  for_each_field(message, [&](const ProtoField& field) {
    if (field.number != number) return;
    if (found.number != 0) fail_proto("Duplicate singular ONNX field");
    found = field;
  });
  return found;
}

std::string_view require_len(const ProtoField& field) {
  if (field.number == 0) fail_proto("Missing required ONNX field");
  if (field.wire_type != kWireLen) fail_proto("Expected length-delimited ONNX field");
  return field.payload;
}

std::uint64_t require_varint(const ProtoField& field) {
  if (field.number == 0) fail_proto("Missing required ONNX field");
  if (field.wire_type != kWireVarint) fail_proto("Expected ONNX integer");
  return field.value;
}

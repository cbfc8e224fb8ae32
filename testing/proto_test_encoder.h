// A tiny protobuf encoder for building test and benchmark models by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace proto_test {

inline std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

inline std::string key(std::uint32_t number, std::uint32_t wire_type) {
  return varint((static_cast<std::uint64_t>(number) << 3) | wire_type);
}

// VARINT field.
inline std::string vfield(std::uint32_t number, std::uint64_t value) {
  return key(number, 0) + varint(value);
}

// LEN field: a string, bytes or a nested message.
inline std::string lfield(std::uint32_t number, std::string_view payload) {
  return key(number, 2) + varint(payload.size()) + std::string(payload);
}

// I64 and I32 fields with zero payload.
inline std::string i64field(std::uint32_t number) { return key(number, 1) + std::string(8, '\0'); }
inline std::string i32field(std::uint32_t number) { return key(number, 5) + std::string(4, '\0'); }

}  // namespace proto_test

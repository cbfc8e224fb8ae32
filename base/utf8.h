// Reading UTF-8 one character at a time, for writers that must show any
// bytes as valid text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Length of the well-formed UTF-8 sequence at `text[i]` (0 when there is
// none: a stray byte, an overlong form, a surrogate, a code above U+10FFFF or
// a sequence cut short), and the character it encodes.
inline std::size_t utf8_sequence(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t size;
  if (b < 0x80) {
    code = b;
    return 1;
  } else if (b >= 0xc2 && b <= 0xdf) {
    size = 2, code = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    size = 3, code = b & 0x0f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    size = 4, code = b & 0x07;
  } else {
    return 0;
  }
  if (i + size > text.size()) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3f);
  }
  const bool shortest = size == 2 || (size == 3 && code >= 0x800) || (size == 4 && code >= 0x10000);
  const bool scalar = code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
  return shortest && scalar ? size : 0;
}

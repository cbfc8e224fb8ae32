/*
 * Writes JSON strings and numbers by appending to the caller's string, so that nested values can
 * share one buffer. A string is walked from left to right: named escapes are tried first, then
 * numeric ones, then plain bytes, and what remains is checked as UTF-8.
 */
#include "base/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace {

const char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

const char* named_escape(unsigned char c, JsonStrings style) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '/':
      return style == JsonStrings::kApiReply ? "\\/" : nullptr;
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonStrings style) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (const char* named = named_escape(c, style)) {
      out += named;
      ++i;
    } else if (c < 0x20 || (c == 0x7f && style == JsonStrings::kApiReply)) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80 || style == JsonStrings::kApiReply) {
      // Replies take this branch for bytes from 0x80 up too, so the UTF-8 check below runs only
      // for kValidUtf8.
      out += static_cast<char>(c);
      ++i;
    } else if (std::uint32_t code = 0; const std::size_t size = utf8_sequence(text, i, code)) {
      out.append(text.data() + i, size);
      i += size;
    } else {
      out += kReplacement;
      // Only one byte is skipped, so a sequence cut short, such as e6 a8, gives two replacements.
      ++i;
    }
  }
  out += '"';
}

std::string json_string(std::string_view text, JsonStrings style) {
  std::string out;
  append_json_string(out, text, style);
  return out;
}

void append_json_number(std::string& out, double number) {
  char text[32];
  double whole;
  // 0.5 has a fraction and takes "%.17g"; -0.0 counts as whole and prints "-0".
  const bool integral = std::fabs(number) < 9007199254740992.0 && std::modf(number, &whole) == 0;
  std::snprintf(text, sizeof text, integral ? "%.0f" : "%.17g", number);
  out += text;
}

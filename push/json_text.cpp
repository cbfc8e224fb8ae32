/*
 * Turns a picojson value into text by a recursive walk that appends to one string. Arrays and
 * objects call back into the walk for each item, so nesting costs stack depth but no intermediate
 * strings. Keys and string values go through the same escaping, so a stray byte in a key is
 * replaced just as in a value.
 */
#include "push/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void write_string(const std::string& text, std::string& out) {
  out += '"';
  // No increment here: each branch moves i by what it consumed, one byte or a whole sequence.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      switch (c) {
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        }
      }
    } else {
      std::uint32_t code = 0;
      const std::size_t length = utf8_sequence(text, i, code);
      // Stepping one byte, not a guessed length, lets the next byte be tried on its own: "a\x80z"
      // keeps its z.
      if (length == 0) {
        out += kReplacement;
        ++i;
        continue;
      }
      out.append(text, i, length);
      i += length;
      continue;
    }
    ++i;
  }
  out += '"';
}

void write_number(double number, std::string& out) {
  char text[32];
  double whole;
  // The bound is 2^53. Seventeen significant digits are enough to read any other finite double
  // back exactly. Both forms fit the buffer: at most 17 characters for a whole number, 24
  // otherwise.
  const bool integral = std::fabs(number) < 9007199254740992.0 && std::modf(number, &whole) == 0;
  std::snprintf(text, sizeof text, integral ? "%.0f" : "%.17g", number);
  out += text;
}

void write_value(const picojson::value& value, std::string& out) {
  if (value.is<picojson::null>()) {
    out += "null";
  } else if (value.is<bool>()) {
    out += value.get<bool>() ? "true" : "false";
  } else if (value.is<double>()) {
    write_number(value.get<double>(), out);
  } else if (value.is<std::string>()) {
    write_string(value.get<std::string>(), out);
  } else if (value.is<picojson::array>()) {
    out += '[';
    // Empty before the first item, so an empty array comes out as [] and no comma trails.
    const char* comma = "";
    for (const picojson::value& item : value.get<picojson::array>()) {
      out += comma;
      write_value(item, out);
      comma = ",";
    }
    out += ']';
  } else {
    out += '{';
    const char* comma = "";
    for (const auto& [key, item] : value.get<picojson::object>()) {
      out += comma;
      write_string(key, out);
      out += ':';
      write_value(item, out);
      comma = ",";
    }
    out += '}';
  }
}

}  // namespace

std::string json_text(const picojson::value& value) {
  std::string out;
  write_value(value, out);
  return out;
}

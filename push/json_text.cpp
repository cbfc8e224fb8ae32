#include "push/json_text.h"

#include <cmath>
#include <cstdio>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none.
std::size_t utf8_length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void write_string(const std::string& text, std::string& out) {
  out += '"';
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
      const std::size_t length = utf8_length(text, i);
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

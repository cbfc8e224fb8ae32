/*
 * Walks a picojson value depth first and appends each part to one string, leaving the escaping and
 * the number format to the shared writer. The style goes down unchanged, so it holds for nested
 * strings as well.
 */
#include "base/json_value_text.h"

namespace {

void write_value(const picojson::value& value, JsonStrings style, std::string& out) {
  if (value.is<picojson::null>()) {
    out += "null";
  } else if (value.is<bool>()) {
    out += value.get<bool>() ? "true" : "false";
  } else if (value.is<double>()) {
    append_json_number(out, value.get<double>());
  } else if (value.is<std::string>()) {
    append_json_string(out, value.get<std::string>(), style);
  } else if (value.is<picojson::array>()) {
    out += '[';
    // Empty before the first item and "," from then on: [1,2] gets one comma, [] none.
    const char* comma = "";
    for (const picojson::value& item : value.get<picojson::array>()) {
      out += comma;
      write_value(item, style, out);
      comma = ",";
    }
    out += ']';
  } else {
    out += '{';
    const char* comma = "";
    for (const auto& [key, item] : value.get<picojson::object>()) {
      out += comma;
      // Keys are escaped like any other string.
      append_json_string(out, key, style);
      out += ':';
      write_value(item, style, out);
      comma = ",";
    }
    out += '}';
  }
}

}  // namespace

std::string json_text(const picojson::value& value, JsonStrings style) {
  std::string out;
  write_value(value, style, out);
  return out;
}

// The one JSON writer of the programs: compact text, strings taken as UTF-8,
// whole numbers below 2^53 without a fraction. Values of the JSON library go
// through json_value_text.h; the model check, which has no JSON library in
// the page's WebAssembly, writes its members with these.
#pragma once

#include <string>
#include <string_view>

// How strings are written, by who reads them. Both escape the quotation mark,
// the backslash and every control character (\b \f \n \r \t by name).
enum class JsonStrings {
  // Lines a program or a person reads (push's output, the model check's
  // verdicts): always valid UTF-8, each byte that is not part of a well-formed
  // sequence becomes U+FFFD; "/" and DEL as they are.
  kValidUtf8,
  // The local API's replies, whose bytes the page and its tests have always
  // had: "/" as "\/" and DEL as "\u007f" as well, other bytes passed as they
  // are (the browser decodes them itself).
  kApiReply,
};

void append_json_string(std::string& out, std::string_view text,
                        JsonStrings style = JsonStrings::kValidUtf8);
std::string json_string(std::string_view text, JsonStrings style = JsonStrings::kValidUtf8);

// Whole numbers below 2^53 as integers ("9007199254740991", "-3"), any other
// as the shortest "%.17g" form. The number must be finite.
void append_json_number(std::string& out, double number);

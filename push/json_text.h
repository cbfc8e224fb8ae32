// JSON text for what lumenkite-push prints: RFC 8259, compact, keys in the
// order the object holds them, "/" left as it is.
#pragma once

#include <picojson.h>

#include <string>

// Strings are taken as UTF-8: control characters are escaped, every other
// character is written as it is, and a byte that is not part of valid UTF-8
// becomes U+FFFD, so the text is always valid JSON. Whole numbers below 2^53
// are written without a fraction, as the robot's receipt has them.
std::string json_text(const picojson::value& value);

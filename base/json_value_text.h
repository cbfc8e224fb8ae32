// A JSON library value as text, through the one writer (json_text.h):
// compact, object keys in the order the object holds them (ascending bytes).
#pragma once

#include <picojson.h>

#include <string>

#include "base/json_text.h"

std::string json_text(const picojson::value& value, JsonStrings style = JsonStrings::kValidUtf8);

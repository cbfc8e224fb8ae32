// What the routes need of the HTTP library beyond its public calls.
#pragma once

#include <string>

// The library reads route patterns as regular expressions; ours are paths.
// The pattern that matches `path` and nothing else.
std::string literal_pattern(const std::string& path);

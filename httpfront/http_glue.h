// What the routes need of the HTTP library beyond its public calls.
#pragma once

#include <string>

// The library reads route patterns as regular expressions; ours are paths.
// The pattern that matches `path` and nothing else.
std::string literal_pattern(const std::string& path);

// True when the front cut the body of the request this thread is handling
// because it came slower than the minimum rate: the library reports such a
// body as a failed read, like any other.
bool body_came_too_slowly();
// Set by the front before and while it hands a request to the library.
void note_body_too_slow(bool cut);

/*
 * Escapes paths into literal route patterns and keeps one per-thread flag about body reading.
 */
#include "httpfront/http_glue.h"

std::string literal_pattern(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

namespace {
// Outlives the request, so it must be cleared before the next one.
thread_local bool body_cut_for_rate = false;
}  // namespace

bool body_came_too_slowly() { return body_cut_for_rate; }

void note_body_too_slow(bool cut) { body_cut_for_rate = cut; }

#include "httpfront/http_glue.h"

std::string literal_pattern(const std::string& path) {
  std::string pattern;
  for (char c : path) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

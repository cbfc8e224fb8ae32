/*
 * Finds where a request's head ends, and tells from that head whether a body is declared. The
 * scanner keeps its positions between calls, so each call must pass the same bytes with any new
 * ones appended; it returns 0 until the blank line has arrived.
 */
#include "httpfront/request_head.h"

#include <algorithm>

namespace {

// `name` must be given in lower case, since only the line's letters are folded.
bool same_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::size_t request_head_length(std::string_view received) { return HeadScanner().scan(received); }

std::size_t HeadScanner::scan(std::string_view received) {
  if (line_end_ == std::string_view::npos) {
    line_end_ = received.find('\n', searched_);
    if (line_end_ == std::string_view::npos) {
      searched_ = received.size();
      return 0;
    }
    searched_ = line_end_;
  }
  const std::size_t blank = received.find("\n\r\n", searched_);
  // The length takes in the blank line: in "GET / HTTP/1.1\r\n\r\n" the match is at 15 and the
  // length is 18.
  if (blank != std::string_view::npos) return blank + 3;
  // A blank line may still begin in the last two bytes.
  searched_ = std::max(line_end_, received.size() >= 2 ? received.size() - 2 : 0);
  return 0;
}

bool declares_body(std::string_view head) {
  std::size_t begin = head.find('\n');
  while (begin != std::string_view::npos && begin + 1 < head.size()) {
    ++begin;
    const std::size_t end = head.find('\n', begin);
    const std::string_view line =
        head.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    if (same_name(line, "transfer-encoding")) return true;
    if (same_name(line, "content-length")) {
      // sizeof counts the terminating zero, 14 + 1 = 15, which steps over the colon as well.
      const std::string_view value = trimmed(line.substr(sizeof("content-length")));
      // Zeros alone, such as "000", mean no body; an empty or non-numeric value counts as
      // declaring one.
      if (value.find_first_not_of('0') != std::string_view::npos || value.empty()) return true;
    }
    begin = end;
  }
  return false;
}

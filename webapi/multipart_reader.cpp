#include "webapi/multipart_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kNone = std::string::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` holds `word` (lower case) at `at`, in any case.
bool has_word_at(const std::string& text, std::size_t at, const char* word) {
  const std::size_t length = std::strlen(word);
  if (at > text.size() || text.size() - at < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

bool is_prefix_of(const std::string& part, const char* whole) {
  return std::strncmp(part.c_str(), whole, part.size()) == 0 && part.size() <= std::strlen(whole);
}

}  // namespace

bool is_form_data_type(const std::string& content_type) {
  static const char kType[] = "multipart/form-data";
  if (!has_word_at(content_type, 0, kType)) return false;
  const std::size_t end = sizeof kType - 1;
  return content_type.size() == end || content_type[end] == ';' || content_type[end] == ' ' ||
         content_type[end] == '\t';
}

std::string form_boundary(const std::string& content_type) {
  static const char kKey[] = "boundary=";
  const std::size_t at = content_type.find(kKey);
  if (at == kNone) return {};
  std::string boundary = content_type.substr(at + sizeof kKey - 1);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.size() > kMaxBoundaryLength || boundary.find_first_of("\r\n") != kNone) return {};
  return boundary;
}

bool parse_content_disposition(const std::string& line, std::string& name, std::string& file_name) {
  // The line's form, names in any case:
  //   Content-Disposition:<sp>form-data;<sp>name="N"[;<sp>filename="F"][;<sp>filename*=X]<sp>
  // where <sp> is any run of blanks, N and F hold no CR or LF, and X is a
  // run of non-blanks. Each name is the shortest that leaves a well-formed rest.
  const std::size_t n = line.size();
  std::vector<std::size_t> next_text(n + 1, n);   // first non-blank at or after i
  std::vector<std::size_t> next_break(n + 1, n);  // first CR or LF at or after i
  for (std::size_t i = n; i-- > 0;) {
    next_text[i] = is_space(line[i]) ? next_text[i + 1] : i;
    next_break[i] = line[i] == '\r' || line[i] == '\n' ? i : next_break[i + 1];
  }
  auto skip_blanks = [&](std::size_t i) { return i >= n ? n : next_text[i]; };

  std::size_t at = 0;
  if (!has_word_at(line, at, "content-disposition:")) return false;
  at = skip_blanks(at + 20);
  if (!has_word_at(line, at, "form-data;")) return false;
  at = skip_blanks(at + 10);
  if (!has_word_at(line, at, "name=\"")) return false;
  const std::size_t name_start = at + 6;

  // tail_ok[i]: from i the line is an optional "; filename*=X" and blanks.
  std::vector<char> tail_ok(n + 2, 0);
  for (std::size_t i = 0; i <= n; ++i) {
    if (skip_blanks(i) == n) {
      tail_ok[i] = 1;
      continue;
    }
    if (line[i] != ';') continue;
    const std::size_t key = skip_blanks(i + 1);
    if (!has_word_at(line, key, "filename*=")) continue;
    std::size_t value = key + 10;
    std::size_t end = value;
    while (end < n && !is_space(line[end])) ++end;
    tail_ok[i] = end > value && skip_blanks(end) == n;
  }
  // closing[i]: the first quote at or after i that a well-formed tail follows.
  std::vector<std::size_t> closing(n + 1, kNone);
  for (std::size_t i = n; i-- > 0;) {
    closing[i] = line[i] == '"' && tail_ok[i + 1] ? i : closing[i + 1];
  }
  // The rest after the name's closing quote, at i: an optional file name, then the tail.
  auto rest_ok = [&](std::size_t i, std::string* file) {
    if (i < n && line[i] == ';') {
      const std::size_t key = skip_blanks(i + 1);
      if (has_word_at(line, key, "filename=\"")) {
        const std::size_t start = key + 10;
        const std::size_t quote = start <= n ? closing[std::min(start, n)] : kNone;
        if (quote != kNone && quote < next_break[start]) {
          if (file) *file = line.substr(start, quote - start);
          return true;
        }
      }
    }
    if (!tail_ok[i]) return false;
    if (file) file->clear();
    return true;
  };
  if (name_start > n) return false;
  for (std::size_t quote = name_start; quote < next_break[name_start]; ++quote) {
    if (line[quote] != '"' || !rest_ok(quote + 1, nullptr)) continue;
    name = line.substr(name_start, quote - name_start);
    rest_ok(quote + 1, &file_name);
    return true;
  }
  return false;
}

MultipartReader::MultipartReader(const std::string& boundary, OnPart on_part, OnBytes on_bytes)
    : first_("--" + boundary + "\r\n"),
      delimiter_("\r\n--" + boundary),
      on_part_(std::move(on_part)),
      on_bytes_(std::move(on_bytes)) {}

bool MultipartReader::fail() {
  state_ = State::failed;
  carry_.clear();
  carry_.shrink_to_fit();
  return false;
}

std::size_t MultipartReader::scan(const std::string& needle, const char* data, std::size_t size,
                                  const OnBytes& sink, bool& found) {
  found = false;
  const std::size_t m = needle.size();
  auto give = [&](const char* bytes, std::size_t count) {
    if (count > 0 && !sink(bytes, count)) fail();
    return state_ != State::failed;
  };
  if (!carry_.empty()) {
    // The carry is a start of the needle; a match may begin inside it.
    std::string joined = carry_;
    joined.append(data, std::min(size, m));
    for (std::size_t i = 0; i < carry_.size(); ++i) {
      const std::size_t have = std::min(joined.size() - i, m);
      if (joined.compare(i, have, needle, 0, have) != 0) continue;
      if (!give(carry_.data(), i)) return size;
      if (joined.size() - i >= m) {
        const std::size_t used = i + m - carry_.size();
        carry_.clear();
        found = true;
        return used;
      }
      carry_ = joined.substr(i);  // still only a start, and all of data is in it
      return size;
    }
    if (!give(carry_.data(), carry_.size())) return size;
    carry_.clear();
  }
  // A delimiter's first byte, CR, occurs nowhere else in it (a boundary holds
  // none), so each failed compare there skips what it read: linear time.
  std::size_t at = 0;
  while (at < size) {
    const void* hit = std::memchr(data + at, needle[0], size - at);
    if (!hit) break;
    const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    const std::size_t have = std::min(size - p, m);
    if (std::memcmp(data + p, needle.data(), have) == 0) {
      if (!give(data, p)) return size;
      if (have == m) {
        found = true;
        return p + m;
      }
      carry_.assign(data + p, have);
      return size;
    }
    at = p + 1;
  }
  give(data, size);
  return size;
}

std::size_t MultipartReader::read_headers(const char* data, std::size_t size) {
  const std::size_t before = carry_.size();
  // Room for the longest block and its closing blank line, no more.
  const std::size_t room = kMaxPartHeaderBytes + 4 - std::min(before, kMaxPartHeaderBytes + 4);
  const std::size_t take = std::min(size, room);
  carry_.append(data, take);
  for (;;) {
    const std::size_t end = carry_.find("\r\n", line_start_);
    if (end == kNone) {
      if (carry_.size() > kMaxPartHeaderBytes + 2) fail();
      return take;
    }
    if (end == line_start_) {
      const std::size_t used = end + 2 - before;
      carry_.clear();
      line_start_ = 0;
      lines_ = 0;
      if (!on_part_(part_)) {
        fail();
        return size;
      }
      state_ = State::content;
      return used;
    }
    if (end > kMaxPartHeaderBytes || ++lines_ > kMaxPartHeaderLines) {
      fail();
      return size;
    }
    const std::string line = carry_.substr(line_start_, end - line_start_);
    // A Content-Type line is never read as anything else.
    std::string name, file_name;
    if (!has_word_at(line, 0, "content-type:") &&
        parse_content_disposition(line, name, file_name)) {
      part_ = {std::move(name), std::move(file_name)};
    }
    line_start_ = end + 2;
  }
}

std::size_t MultipartReader::read_after_delimiter(const char* data, std::size_t size) {
  static const char kNext[] = "\r\n";
  static const char kClose[] = "--\r\n";
  for (std::size_t i = 0; i < size;) {
    carry_.push_back(data[i++]);
    if (carry_ == kNext) {
      carry_.clear();
      part_ = {};
      state_ = State::headers;
      return i;
    }
    if (carry_ == kClose) {
      carry_.clear();
      state_ = State::done;
      return i;
    }
    if (!is_prefix_of(carry_, kNext) && !is_prefix_of(carry_, kClose)) {
      fail();
      return size;
    }
  }
  return size;
}

bool MultipartReader::feed(const char* data, std::size_t size) {
  static const OnBytes discard = [](const char*, std::size_t) { return true; };
  while (size > 0) {
    std::size_t used = size;
    bool found = false;
    switch (state_) {
      case State::preamble:
        used = scan(first_, data, size, discard, found);
        if (found) {
          part_ = {};
          state_ = State::headers;
        }
        break;
      case State::headers:
        used = read_headers(data, size);
        break;
      case State::content:
        used = scan(delimiter_, data, size, on_bytes_, found);
        if (found) state_ = State::after_delimiter;
        break;
      case State::after_delimiter:
        used = read_after_delimiter(data, size);
        break;
      case State::done:  // the epilogue is read past, never kept
        return true;
      case State::failed:
        return false;
    }
    data += used;
    size -= used;
  }
  return state_ != State::failed;
}

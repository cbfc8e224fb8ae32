// Test support: reads a form body with our reader, to hold beside the HTTP
// library's own parser (httpfront/library_form_parser.h), for the tests and the
// fuzz target that compare them.
#pragma once

#include <algorithm>
#include <string>

#include "httpfront/library_form_parser.h"
#include "webapi/multipart_reader.h"

// Ours, fed in pieces of `piece` bytes.
inline FormReading read_with_ours(const std::string& body, const std::string& boundary,
                                  std::size_t piece) {
  FormReading reading;
  MultipartReader reader(
      boundary,
      [&](const PartHeader& header) {
        reading.parts.push_back({header.name, header.file_name, {}});
        return true;
      },
      [&](const char* data, std::size_t size) {
        reading.parts.back().content.append(data, size);
        return true;
      });
  bool read = true;
  for (std::size_t at = 0; at < body.size() && read; at += piece) {
    read = reader.feed(body.data() + at, std::min(piece, body.size() - at));
  }
  reading.complete = read && reader.complete();
  return reading;
}

// True when some part header of the body holds more lines than ours reads
// (kMaxPartHeaderLines) or more bytes (kMaxPartHeaderBytes): ours refuses such
// a form, the library's parser need not. Headers are found as both readers find
// them: after the first "--" boundary CRLF and after each CRLF "--" boundary
// CRLF; each runs to its blank line or to the end of the body.
inline bool has_part_header_over_limits(const std::string& body, const std::string& boundary) {
  const std::string first = "--" + boundary + "\r\n";
  const std::string delimiter = "\r\n--" + boundary;
  std::size_t at = body.find(first);
  if (at == std::string::npos) return false;
  at += first.size();
  for (;;) {
    const std::size_t start = at;
    std::size_t lines = 0;
    std::size_t end = body.find("\r\n", at);
    for (; end != std::string::npos && end != at; end = body.find("\r\n", at)) {
      ++lines;
      at = end + 2;
    }
    const std::size_t bytes = (end == std::string::npos ? body.size() : end) - start;
    if (lines > kMaxPartHeaderLines || bytes > kMaxPartHeaderBytes) return true;
    if (end == std::string::npos) return false;
    const std::size_t next = body.find(delimiter, end + 2);
    if (next == std::string::npos) return false;
    at = next + delimiter.size();
    if (body.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
  }
}

// The same verdict; for a complete form, the same parts in the same order.
// Parts of a form that failed midway are never used, so they may differ.
inline bool same_reading(const FormReading& library, const FormReading& ours,
                         const std::string& = {}) {
  if (library.complete != ours.complete) return false;
  return !library.complete || library.parts == ours.parts;
}

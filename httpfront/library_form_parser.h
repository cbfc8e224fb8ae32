// Test support: the HTTP library's own multipart parser, for the tests and
// the fuzz target that hold our body reader beside it. Nothing the programs
// run includes it.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

// A form as a reader found it: whether it was whole, and its parts in order.
struct FormReading {
  struct Part {
    std::string name, file_name, content;
    bool operator==(const Part& other) const {
      return name == other.name && file_name == other.file_name && content == other.content;
    }
  };
  bool complete = false;
  std::vector<Part> parts;
};

// The library's parser, given the whole body at once (it loses a first
// boundary that is cut between two reads).
inline FormReading read_with_library(const std::string& body, const std::string& boundary) {
  FormReading reading;
  httplib::detail::MultipartFormDataParser parser;
  parser.set_boundary(std::string(boundary));
  const bool read = parser.parse(
      body.data(), body.size(),
      [&](const char* data, std::size_t size) {
        reading.parts.back().content.append(data, size);
        return true;
      },
      [&](const httplib::MultipartFormData& header) {
        reading.parts.push_back({header.name, header.filename, {}});
        return true;
      });
  reading.complete = read && parser.is_valid();
  return reading;
}

// A streaming multipart/form-data reader for the import body, bounded in what
// it keeps: part headers of at most kMaxPartHeaderBytes and
// kMaxPartHeaderLines, no regular expressions, a linear delimiter search, no
// preamble or epilogue kept, and part contents handed straight on in pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

inline constexpr std::size_t kMaxPartHeaderBytes = 8192;
inline constexpr std::size_t kMaxPartHeaderLines = 16;
// RFC 2046's bound; it also bounds the cost of each delimiter compare.
inline constexpr std::size_t kMaxBoundaryLength = 70;

// True for a Content-Type whose media type is multipart/form-data, in any case.
bool is_form_data_type(const std::string& content_type);

// The boundary of a form's Content-Type: everything after the first
// "boundary=", without a pair of surrounding quotes. Empty when there is none,
// when it is longer than kMaxBoundaryLength, or when it holds a CR or LF.
std::string form_boundary(const std::string& content_type);

// The field and file name of a part's "Content-Disposition: form-data;
// name="..."[; filename="..."]" line (names compared without regard to case);
// false for any other line. A name ends at the first quote that leaves a
// well-formed rest of the line (the shortest such name), so names may hold
// quotes.
bool parse_content_disposition(const std::string& line, std::string& name, std::string& file_name);

struct PartHeader {
  std::string name;
  std::string file_name;  // empty for a plain field
};

class MultipartReader {
 public:
  using OnPart = std::function<bool(const PartHeader&)>;
  using OnBytes = std::function<bool(const char* data, std::size_t size)>;

  // `on_part` runs when a part's headers are complete, `on_bytes` with its
  // content in pieces; either returning false stops the reader.
  MultipartReader(const std::string& boundary, OnPart on_part, OnBytes on_bytes);

  // Takes the next bytes of the body. False once the body is malformed or a
  // callback stopped the reader; later calls then return false at once.
  bool feed(const char* data, std::size_t size);

  // True once the closing delimiter has been read and nothing went wrong.
  bool complete() const { return state_ == State::done; }

 private:
  enum class State { preamble, headers, content, after_delimiter, done, failed };

  // Looks for `needle` in the carried bytes and then in `data`; hands what
  // precedes it to `sink`. Returns the bytes of `data` consumed, and sets
  // `found` when the needle was passed.
  std::size_t scan(const std::string& needle, const char* data, std::size_t size,
                   const OnBytes& sink, bool& found);
  std::size_t read_headers(const char* data, std::size_t size);
  std::size_t read_after_delimiter(const char* data, std::size_t size);
  bool fail();

  std::string first_;      // "--" boundary CRLF, which opens the first part
  std::string delimiter_;  // CRLF "--" boundary, which ends each part
  OnPart on_part_;
  OnBytes on_bytes_;
  State state_ = State::preamble;
  std::string carry_;  // a possible start of a needle, or a partial header block
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  PartHeader part_;
};

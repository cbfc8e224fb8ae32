#include "httpfront/request_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

TEST(RequestHead, EndsWhereTheLibrarysReaderStops) {
  struct Case {
    std::string received;
    std::size_t length;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const Case cases[] = {
      {"", 0},
      {"GET / HTTP/1.1", 0},
      {"GET / HTTP/1.1\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r", 0},
      {get, get.size()},
      {get + "body bytes", get.size()},
      {"GET / HTTP/1.1\r\n\r\n", 18},
      // A header line ending in LF alone is skipped; the CRLF line after it ends the head.
      {"GET / HTTP/1.1\r\nX: a\n\r\n", 23},
      // LF LF is no blank line to the library.
      {"GET / HTTP/1.1\r\nX: a\n\n", 0},
      // The request line is read whatever it holds, even CRLF alone.
      {"\r\n\r\n", 4},
      {"\r\nGET / HTTP/1.1\r\n\r\n", 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_head_length(c.received), c.length) << c.received;
    // Byte by byte, and in pieces of three, the end is found at the same place.
    for (std::size_t step : {1, 3}) {
      HeadScanner scanner;
      std::size_t found = 0;
      for (std::size_t size = 0; found == 0 && size < c.received.size();) {
        size = std::min(c.received.size(), size + step);
        found = scanner.scan(std::string_view(c.received).substr(0, size));
      }
      EXPECT_EQ(found, c.length) << c.received << " in pieces of " << step;
    }
  }
}

TEST(RequestHead, BodyIsAnnouncedByLengthOrEncoding) {
  const struct {
    const char* head;
    bool body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", false},
      {"POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
      {"POST /a HTTP/1.1\r\ncontent-length:   000 \r\n\r\n", false},
      {"POST /a HTTP/1.1\r\nContent-Length: 12\r\n\r\n", true},
      {"POST /a HTTP/1.1\r\nCONTENT-LENGTH:1\r\n\r\n", true},
      {"POST /a HTTP/1.1\r\nContent-Length:\r\n\r\n", true},
      {"POST /a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", true},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      // Names must match whole, and the request line is no header.
      {"POST /a HTTP/1.1\r\nX-Content-Length: 5\r\nContent-Lengths: 5\r\n\r\n", false},
      {"Content-Length: 5\r\n\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(declares_body(c.head), c.body) << c.head;
}

// What the connection front reads of a request before a worker takes it: where
// the request line and headers end, and whether a body follows.
#pragma once

#include <cstddef>
#include <string_view>

// Length of the request head at the start of `received`, through the blank
// line that ends it; 0 while it is incomplete. The head ends where the
// library's reader stops: the first line that is CRLF alone after the
// request line, whatever lines before it end with.
std::size_t request_head_length(std::string_view received);

// The same, for bytes that arrive a little at a time: each call's `received`
// extends the last one's, and no byte is searched more than once, so a head
// sent a byte at a time costs no more than one sent whole.
class HeadScanner {
 public:
  std::size_t scan(std::string_view received);

 private:
  std::size_t line_end_ = std::string_view::npos;
  std::size_t searched_ = 0;
};

// True when the head announces a body: a Content-Length other than 0, or any
// Transfer-Encoding. Such requests may hold a worker for as long as the body
// keeps coming, so they get workers of their own.
bool declares_body(std::string_view head);

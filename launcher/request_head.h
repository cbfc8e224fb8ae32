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

// True when the head announces a body: a Content-Length other than 0, or any
// Transfer-Encoding. Such requests may hold a worker for as long as the body
// keeps coming, so they get workers of their own.
bool declares_body(std::string_view head);

// Pre-routing checks: what a request must satisfy before the static files or
// any route may see it.
#pragma once

#include <httplib.h>

#include <string>

// Refuses with 403 JSON unless Host is expected_host, Origin is absent, empty
// or expected_origin, and Sec-Fetch-Site is not "cross-site".
httplib::Server::HandlerResponse local_origin_guard(const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const std::string& expected_host,
                                                    const std::string& expected_origin);

// False for a request path (as the HTTP library decoded it) that could name a
// file outside the mounted folder on some platform: it holds a backslash, a
// NUL or a colon, or a segment of dots only ("..", or what Windows trims to
// ".."), also once more percent-decoded.
bool is_safe_request_path(const std::string& path);

// Answers a plain 404 for a path that is not safe, before the mount is asked.
httplib::Server::HandlerResponse refuse_unsafe_path(const httplib::Request& req,
                                                    httplib::Response& res);

// The body limit is only applied to a declared Content-Length: the library
// reads chunked bodies and bodies without a length to their end, and inflates
// compressed ones, whatever their size. Such requests are refused before any
// of the body is read: 411 for a Transfer-Encoding or a body-bearing method
// without Content-Length, 415 for a Content-Encoding.
httplib::Server::HandlerResponse refuse_unbounded_body(const httplib::Request& req,
                                                       httplib::Response& res);

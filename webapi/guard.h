// Pre-routing checks: what a request must satisfy before the static files or
// any route may see it.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/peer_user.h"

// True when the connection from `local` (ours) to `remote` comes from a
// process of another user, or one that cannot be identified. Where the system
// cannot tell the owner of any connection, says so once on standard error
// and answers false.
bool from_other_user(const Endpoint& local, const Endpoint& remote);

// Refuses with the same 403 JSON as local_origin_guard a request whose
// connection is from_other_user.
httplib::Server::HandlerResponse refuse_other_user(const httplib::Request& req,
                                                   httplib::Response& res);

// Refuses with 403 JSON unless Host is expected_host, Origin is absent, empty
// or expected_origin, and Sec-Fetch-Site is not "cross-site"; also when Host,
// Origin, Sec-Fetch-Site or Authorization comes more than once.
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

// True when `path` (as the library decoded it) names a regular file under
// `site` with exactly these bytes in every segment, "index.html" for a path
// ending in "/". Folders, other cases, names with trailing dots or spaces,
// short names and device names (CON, NUL, COM1, ...) do not, on any platform.
bool names_site_file(const std::filesystem::path& site, const std::string& path);

// Answers a GET or HEAD of a path that neither names_site_file nor is one of
// `get_routes` with a plain 404, so that the mount never opens it.
httplib::Server::HandlerResponse refuse_inexact_file(const httplib::Request& req,
                                                     httplib::Response& res,
                                                     const std::filesystem::path& site,
                                                     const std::vector<std::string>& get_routes);

// 416 for what no page of ours sends: more than one range or Range header,
// or a Range on the API.
httplib::Server::HandlerResponse refuse_unusual_range(const httplib::Request& req,
                                                      httplib::Response& res);

// The body limit is only applied to a declared Content-Length: the library
// reads chunked bodies and bodies without a length to their end, and inflates
// compressed ones, whatever their size. Such requests are refused before any
// of the body is read: 411 for a Transfer-Encoding or a body-bearing method
// without Content-Length, 400 for two Content-Length headers, 415 for a
// Content-Encoding.
httplib::Server::HandlerResponse refuse_unbounded_body(const httplib::Request& req,
                                                       httplib::Response& res);

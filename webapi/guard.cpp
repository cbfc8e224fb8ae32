/*
 * Screens HTTP requests before they are served: each refuse_ function and local_origin_guard
 * either fills in an error status and returns Handled, or returns Unhandled so that processing
 * goes on. The checks look at the connecting user, the Host and Origin headers, the path, the
 * exact file name, ranges and how the body is delimited. They keep no state between requests
 * except a flag that limits one warning to once per process.
 */
#include "webapi/guard.h"

#include <atomic>
#include <iostream>
#include <system_error>

#include "base/platform.h"
#include "webapi/json_reply.h"

namespace {

using httplib::Server;

const char kGuardRefusal[] = "拒绝来自其他网页的请求。";

// Gives 0 to 15, or -1 for a character that is no hex digit, which leaves the escape undecoded.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes only; anything else stays as it is.
std::string percent_decoded(const std::string& text) {
  // Decodes in a single pass: "%2e%2E" becomes "..", while "%252e" becomes "%2e" and is not
  // decoded again. A "%" with fewer than two characters after it is copied as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Windows drops trailing dots and spaces from a name, so "..." and ".. " are
// "..", and "." stays harmless.
bool is_dots_segment(const std::string& segment) {
  // Spaces are skipped wherever they stand, so ". ." counts two dots and is caught too; "..a" is
  // an ordinary name.
  std::size_t dots = 0;
  for (char c : segment) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

bool is_plainly_safe(const std::string& path) {
  // The explicit length 3 keeps the NUL in the set; without it the string would end before the NUL
  // and such paths would pass.
  if (path.find_first_of(std::string("\\:\0", 3)) != std::string::npos) return false;
  std::size_t begin = 0;
  // "/a/../b" is split into "", "a", ".." and "b", and the third one refuses it. After the last
  // segment begin is size + 1, which ends the loop.
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (is_dots_segment(path.substr(begin, end - begin))) return false;
    begin = end + 1;
  }
  return true;
}

// The entry of `folder` whose name is exactly `name`, byte for byte; empty
// when there is none. Listing the folder is what makes the comparison exact
// where the file system itself ignores case or trailing dots and spaces.
std::filesystem::path exact_entry(const std::filesystem::path& folder, const std::string& name) {
  // The error code keeps a missing or unreadable folder from raising; the loop then ends and the
  // result is empty, as for a name not found.
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    try {
      if (utf8_from_native(it->path().filename().native()) == name) return it->path();
    } catch (const std::system_error&) {
      // A name that is no valid text cannot be requested.
    }
  }
  return {};
}

Server::HandlerResponse not_found(httplib::Response& res) {
  res.status = 404;
  return Server::HandlerResponse::Handled;
}

}  // namespace

bool from_other_user(const Endpoint& local, const Endpoint& remote) {
  const PeerUser peer = peer_user(local, remote);
  if (peer == PeerUser::unknown) {
    // exchange returns the old value, so one thread alone prints the warning even when several
    // connections arrive together. An unknown peer counts as not being another user.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      std::cerr << "本机无法确认连接方的用户，未按用户限制连接。\n" << std::flush;
  }
  return peer == PeerUser::other;
}

Server::HandlerResponse refuse_other_user(const httplib::Request& req, httplib::Response& res) {
  if (!from_other_user({req.local_addr, req.local_port}, {req.remote_addr, req.remote_port}))
    return Server::HandlerResponse::Unhandled;
  json_error(res, 403, kGuardRefusal);
  return Server::HandlerResponse::Handled;
}

Server::HandlerResponse local_origin_guard(const httplib::Request& req, httplib::Response& res,
                                           const std::string& expected_host,
                                           const std::string& expected_origin) {
  const std::string origin = req.get_header_value("Origin");
  const std::string host = req.get_header_value("Host");
  // A browser sends each of these once; a second copy is read by nobody.
  const bool repeated = req.get_header_value_count("Host") > 1 ||
                        req.get_header_value_count("Origin") > 1 ||
                        req.get_header_value_count("Sec-Fetch-Site") > 1 ||
                        req.get_header_value_count("Authorization") > 1;
  // A missing Origin is accepted, since browsers leave it out of many plain GET requests. A
  // missing Host reads as an empty string and so fails against any non-empty expected_host.
  const bool refused = repeated || host != expected_host ||
                       (!origin.empty() && origin != expected_origin) ||
                       req.get_header_value("Sec-Fetch-Site") == "cross-site";
  if (!refused) return Server::HandlerResponse::Unhandled;
  json_error(res, 403, kGuardRefusal);
  return Server::HandlerResponse::Handled;
}

bool is_safe_request_path(const std::string& path) {
  // Both forms must pass: "/%2e%2e/x" has no dots segment as written and is only caught once
  // decoded.
  return is_plainly_safe(path) && is_plainly_safe(percent_decoded(path));
}

Server::HandlerResponse refuse_unsafe_path(const httplib::Request& req, httplib::Response& res) {
  if (is_safe_request_path(req.path)) return Server::HandlerResponse::Unhandled;
  return not_found(res);
}

bool names_site_file(const std::filesystem::path& site, const std::string& path) {
  // Walks down from the site folder one segment at a time, each matched against a real listing.
  // "/docs//./a.css" needs "docs" and then "a.css". A ".." never matches, because a directory
  // listing leaves it out, so the walk cannot climb above the site.
  std::filesystem::path at = site;
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(begin, end - begin);
    begin = end + 1;
    if (segment.empty() || segment == ".") continue;
    at = exact_entry(at, segment);
    if (at.empty()) return false;
  }
  // The library looks for "index.html" in a folder named with a trailing "/".
  if (path.empty() || path.back() == '/') {
    at = exact_entry(at, "index.html");
    if (at.empty()) return false;
  }
  // A folder named without the trailing "/" ends here as false, since it is no regular file.
  std::error_code error;
  return std::filesystem::is_regular_file(at, error);
}

Server::HandlerResponse refuse_inexact_file(const httplib::Request& req, httplib::Response& res,
                                            const std::filesystem::path& site,
                                            const std::vector<std::string>& get_routes) {
  // Other methods do not fetch site files, so they go on to their own routes.
  if (req.method != "GET" && req.method != "HEAD") return Server::HandlerResponse::Unhandled;
  if (names_site_file(site, req.path)) return Server::HandlerResponse::Unhandled;
  // Routes are compared whole: a trailing "/" that the route lacks makes the path a 404.
  for (const std::string& route : get_routes) {
    if (req.path == route) return Server::HandlerResponse::Unhandled;
  }
  return not_found(res);
}

Server::HandlerResponse refuse_unusual_range(const httplib::Request& req, httplib::Response& res) {
  // Each range of a multi-range reply may be the whole file again.
  const bool refused = req.ranges.size() > 1 || req.get_header_value_count("Range") > 1 ||
                       (req.has_header("Range") && req.path.rfind("/api/", 0) == 0);
  // A single range on a site file goes through. Under "/api/" any Range header is refused; rfind
  // from position 0 is a prefix test, so "/x/api/" does not count.
  if (!refused) return Server::HandlerResponse::Unhandled;
  res.status = 416;
  return Server::HandlerResponse::Handled;
}

Server::HandlerResponse refuse_unbounded_body(const httplib::Request& req, httplib::Response& res) {
  const bool takes_body =
      req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "PRI";
  // The body's size must be declared up front. Transfer-Encoding gets 411 whatever the method and
  // even beside a Content-Length, while a GET with neither header passes.
  if (req.has_header("Transfer-Encoding") || (takes_body && !req.has_header("Content-Length"))) {
    res.status = 411;
    return Server::HandlerResponse::Handled;
  }
  // Two lengths leave it open where the body ends.
  if (req.get_header_value_count("Content-Length") > 1) {
    res.status = 400;
    return Server::HandlerResponse::Handled;
  }
  const std::string encoding = req.get_header_value("Content-Encoding");
  // The has_header test lets an absent header pass; a header that is present must read exactly
  // "identity", so "gzip" or an empty value gets 415.
  if (req.has_header("Content-Encoding") && encoding != "identity") {
    res.status = 415;
    return Server::HandlerResponse::Handled;
  }
  return Server::HandlerResponse::Unhandled;
}

/*
 * Runs the pre-routing checks and the JSON reply directly on hand-built objects, with no server
 * and no socket. Most tests walk a table whose rows hold an input and its expected verdict; a
 * failing row is named and does not stop the others. Where a check returns a HandlerResponse,
 * Handled means the request was refused and Unhandled that it goes on. Nothing parses headers
 * here, so a test sets by hand what the library would have derived from them. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>

#include "testing/test_support.h"
#include "webapi/guard.h"
#include "webapi/json_reply.h"

namespace {

using Result = httplib::Server::HandlerResponse;

httplib::Request request(const std::string& method, const std::string& path,
                         httplib::Headers headers) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = std::move(headers);
  return req;
}

}  // namespace

TEST(RequestPath, SafeAndUnsafe) {
  struct Case {
    std::string path;
    bool safe;
  };
  // The escaped rows pin the second decoding: "/%2E%2e%5cx" becomes "/..\x" and is refused, while
  // "/%41.html" becomes "/A.html" and passes. "/100%" and "/%zz" hold no valid escape and pass as
  // they stand. The NUL row needs its explicit length 4: built from the bare literal, the string
  // would end at "/a", which is safe.
  const Case cases[] = {
      {"/", true},
      {"/lumenkite-robot-import.html", true},
      {"/lumenkite-models/stage-lumenkite-models.sh", true},
      {"/./lumenkite-robot-import.html", true},
      {"/.hidden", true},
      {"/a..b/c.d", true},
      {"/%41.html", true},
      {"/100%", true},
      {"/%zz", true},
      {"/..", false},
      {"/../x", false},
      {"/a/../../x", false},
      {"/...", false},
      {"/.. /x", false},
      {"/. ./x", false},
      {"/..\\x", false},
      {"/a\\b", false},
      {"/x:y", false},
      {"/c:", false},
      {std::string("/a\0b", 4), false},
      {"/%2e%2e/x", false},
      {"/%2E%2e%5cx", false},
      {"/%5c", false},
      {"/a%3ab", false},
      {"/a%00", false},
      {"/%2e%2e", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_safe_request_path(c.path), c.safe) << c.path;
  }
}

TEST(RequestPath, ExactSiteFilesOnly) {
  ScopedTempDir site;
  write_bytes(site.path() / "page.html", "p");
  std::filesystem::create_directory(site.path() / "sub");
  write_bytes(site.path() / "sub" / "script.sh", "s");
  std::filesystem::create_directory(site.path() / "with-index");
  write_bytes(site.path() / "with-index" / "index.html", "i");
  struct Case {
    std::string path;
    bool file;
  };
  // Opening the file would not be enough to decide these rows: a file system that ignores case
  // would find "/PAGE.HTML", and Windows would trim "/page.html." to a real file. Empty and "."
  // segments are skipped, so "/./sub//script.sh" still names the script.
  const Case cases[] = {
      {"/page.html", true},
      {"/sub/script.sh", true},
      {"/./sub//script.sh", true},
      {"/with-index/", true},
      {"/", false},  // no index.html at the top
      {"/sub", false},
      {"/sub/", false},
      {"/with-index", false},
      {"/PAGE.HTML", false},
      {"/Sub/script.sh", false},
      {"/page.html.", false},
      {"/page.html ", false},
      {"/sub./script.sh", false},
      {"/CON", false},
      {"/nul.html", false},
      {"/missing.html", false},
      {"/page.html/", false},
      {"/sub/script.sh/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names_site_file(site.path(), c.path), c.file) << c.path;
  }

  // "/" names no file in this site, so its GET row passes only through this list. Routes match
  // whole: "/api/x/" is refused although "/api/x" is listed.
  const std::vector<std::string> routes = {"/", "/api/x"};
  struct RouteCase {
    std::string method;
    std::string path;
    bool passes;
  };
  // The POST and OPTIONS rows use paths that a GET or HEAD would be refused for, which shows that
  // other methods are left to routing.
  const RouteCase route_cases[] = {
      {"GET", "/page.html", true}, {"HEAD", "/page.html", true}, {"GET", "/", true},
      {"GET", "/api/x", true},     {"GET", "/api/x/", false},    {"GET", "/sub", false},
      {"HEAD", "/CON", false},     {"POST", "/sub", true},       {"OPTIONS", "/CON", true},
  };
  for (const RouteCase& c : route_cases) {
    // A fresh response for each row, so a 404 left by an earlier row cannot satisfy a later one.
    httplib::Response res;
    const Result result =
        refuse_inexact_file(request(c.method, c.path, {}), res, site.path(), routes);
    EXPECT_EQ(result == Result::Unhandled, c.passes) << c.method << " " << c.path;
    if (!c.passes) {
      EXPECT_EQ(res.status, 404) << c.path;
      EXPECT_TRUE(res.body.empty());
    }
  }
}

TEST(RequestChecks, RangesAndRepeatedHeaders) {
  struct Case {
    const char* label;
    std::string path;
    httplib::Headers headers;
    // How many ranges the library would have parsed. With two Range headers it is 1, so that row
    // is refused only if the headers themselves are counted.
    std::size_t ranges;
    int range_status;  // 0: passes refuse_unusual_range
    bool foreign;      // refused by local_origin_guard
  };
  const std::string host = "127.0.0.1:5";
  const std::string origin = "http://127.0.0.1:5";
  // The repeated headers carry values that would pass alone, so the repetition is the only ground
  // for refusal.
  const Case cases[] = {
      {"plain", "/a.html", {{"Host", host}}, 0, 0, false},
      {"one range", "/a.html", {{"Host", host}, {"Range", "bytes=0-1"}}, 1, 0, false},
      {"two ranges", "/a.html", {{"Host", host}, {"Range", "bytes=0-1,2-3"}}, 2, 416, false},
      {"two Range headers",
       "/a.html",
       {{"Host", host}, {"Range", "bytes=0-1"}, {"Range", "bytes=2-3"}},
       1,
       416,
       false},
      {"range on the API",
       "/api/import-session",
       {{"Host", host}, {"Range", "bytes=0-1"}},
       1,
       416,
       false},
      {"two Hosts", "/a.html", {{"Host", host}, {"Host", host}}, 0, 0, true},
      {"two Origins",
       "/a.html",
       {{"Host", host}, {"Origin", origin}, {"Origin", origin}},
       0,
       0,
       true},
      {"two Sec-Fetch-Site",
       "/a.html",
       {{"Host", host}, {"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Site", "none"}},
       0,
       0,
       true},
      {"two Authorization",
       "/api/import-models",
       {{"Host", host}, {"Authorization", "Bearer a"}, {"Authorization", "Bearer a"}},
       0,
       0,
       true},
  };
  for (const Case& c : cases) {
    httplib::Request req = request("GET", c.path, c.headers);
    // Fills in copies of one pair; the rows differ in the number of ranges, not in their bounds.
    req.ranges.assign(c.ranges, {0, 1});
    httplib::Response range_res;
    EXPECT_EQ(refuse_unusual_range(req, range_res) == Result::Handled, c.range_status != 0)
        << c.label;
    if (c.range_status != 0) {
      EXPECT_EQ(range_res.status, c.range_status) << c.label;
    }
    httplib::Response guard_res;
    EXPECT_EQ(local_origin_guard(req, guard_res, host, origin) == Result::Handled, c.foreign)
        << c.label;
  }
}

TEST(RequestChecks, BodyFraming) {
  struct Case {
    std::string method;
    httplib::Headers headers;
    int status;  // 0: passes
  };
  // A Transfer-Encoding gives 411 even beside a Content-Length, and two lengths give 400 even when
  // they agree. GET and DELETE may come without a length, POST and PUT may not.
  const Case cases[] = {
      {"GET", {}, 0},
      {"DELETE", {}, 0},
      {"POST", {{"Content-Length", "0"}}, 0},
      {"POST", {}, 411},
      {"PUT", {}, 411},
      {"POST", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 411},
      {"GET", {{"Transfer-Encoding", "chunked"}}, 411},
      {"POST", {{"Content-Length", "5"}, {"Content-Encoding", "gzip"}}, 415},
      {"POST", {{"Content-Length", "5"}, {"Content-Encoding", "identity"}}, 0},
      {"POST", {{"Content-Length", "0"}, {"Content-Length", "0"}}, 400},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.headers = c.headers;
    httplib::Response res;
    const auto result = refuse_unbounded_body(req, res);
    EXPECT_EQ(result == httplib::Server::HandlerResponse::Handled, c.status != 0) << c.method;
    if (c.status != 0) {
      EXPECT_EQ(res.status, c.status) << c.method;
    }
  }
}

TEST(JsonReply, ErrorShapeAndHeaders) {
  httplib::Response res;
  picojson::object body;
  body["ok"] = picojson::value(false);
  body["error"] = picojson::value(std::string("a \"b\" \\ /"));
  json_reply(res, 409, body);
  EXPECT_EQ(res.status, 409);
  // picojson keeps an object in a std::map, so "error" comes before "ok" whatever the order of
  // assignment. It also escapes the slash, as "\/".
  EXPECT_EQ(res.body, "{\"error\":\"a \\\"b\\\" \\\\ \\/\",\"ok\":false}");
  httplib::Headers expected = {{"Cache-Control", "no-store"},
                               {"Content-Type", "application/json; charset=utf-8"}};
  // Compares the whole header map, so an extra header fails the test as much as a missing one.
  EXPECT_EQ(res.headers, expected);
}

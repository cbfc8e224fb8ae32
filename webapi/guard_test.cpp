#include <gtest/gtest.h>

#include <string>

#include "webapi/guard.h"
#include "webapi/json_reply.h"

TEST(RequestPath, SafeAndUnsafe) {
  struct Case {
    std::string path;
    bool safe;
  };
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

TEST(RequestChecks, BodyFraming) {
  struct Case {
    std::string method;
    httplib::Headers headers;
    int status;  // 0: passes
  };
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
  EXPECT_EQ(res.body, "{\"error\":\"a \\\"b\\\" \\\\ \\/\",\"ok\":false}");
  httplib::Headers expected = {{"Cache-Control", "no-store"},
                               {"Content-Type", "application/json; charset=utf-8"}};
  EXPECT_EQ(res.headers, expected);
}

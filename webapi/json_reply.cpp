/*
 * Turns a picojson object into an HTTP reply; json_error builds the failure body and sends it
 * through json_reply, so both share the same headers.
 */
#include "webapi/json_reply.h"

#include "base/json_value_text.h"

void json_reply(httplib::Response& res, int status, picojson::object body) {
  res.status = status;
  // Keeps a cache from answering a later poll.
  res.set_header("Cache-Control", "no-store");
  res.set_content(json_text(picojson::value(std::move(body)), JsonStrings::kApiReply),
                  "application/json; charset=utf-8");
}

void json_error(httplib::Response& res, int status, const std::string& message) {
  picojson::object body;
  body[kReplyError] = picojson::value(message);
  body[kReplyOk] = picojson::value(false);
  json_reply(res, status, std::move(body));
}

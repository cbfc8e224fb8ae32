// Every JSON answer of the local API.
#pragma once

#include <httplib.h>
#include <picojson.h>

// Sets the status, "Cache-Control: no-store" and the compact JSON body with
// the type "application/json; charset=utf-8". Never adds a CORS header.
void json_reply(httplib::Response& res, int status, picojson::object body);

// The members every route's answer may have; the build reads these lines for
// the import page.
inline constexpr char kReplyOk[] = "ok";
inline constexpr char kReplyError[] = "error";

// The failure shape of every route: {"error": message, "ok": false}.
void json_error(httplib::Response& res, int status, const std::string& message);

#include "launcher/server.h"

#include <httplib.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/limits.h"
#include "base/release_files.h"
#include "base/user_error.h"
#include "httpfront/connection_front.h"
#include "httpfront/http_glue.h"
#include "webapi/guard.h"
#include "webapi/import_cancel.h"
#include "webapi/import_route.h"
#include "webapi/json_reply.h"
#include "webapi/reply_headers.h"
#include "webapi/session_auth.h"
#include "webapi/session_routes.h"

namespace {

const char kPackagePath[] = "/lumenkite-import-windows.zip";
const char kSessionPath[] = "/api/import-session";
const char kImportPath[] = "/api/import-models";
const char kStatusPath[] = "/api/import-status";
const char kCancelPath[] = "/api/import-cancel";

}  // namespace

bool serve_until_closed(const LaunchOptions& options, const ImportTarget& target,
                        const ReleaseLayout& layout, TransferCancel* given_cancel) {
  FrontServer server;
  const std::string token = draw_session_token();
  const std::string site = utf8_from_native(layout.site_dir.native());
  if (!server.set_mount_point("/", site)) throw UserError("离线页面目录不可用。");
  server.set_payload_max_length(kRequestBodyLimit);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 1) throw UserError("无法打开本机端口。");
  const std::string expected_host = "127.0.0.1:" + std::to_string(port);
  const std::string expected_origin = "http://" + expected_host;

  const std::vector<std::string> get_routes = {"/", kPackagePath, kSessionPath, kStatusPath};
  using Result = httplib::Server::HandlerResponse;
  const auto before_routing = [&](const httplib::Request& req, httplib::Response& res) {
    // Another account on this PC must not get the token or the user's robot.
    if (refuse_other_user(req, res) == Result::Handled) return Result::Handled;
    if (local_origin_guard(req, res, expected_host, expected_origin) == Result::Handled)
      return Result::Handled;
    // The library's own ".." test splits at "/" only; on Windows "\" escapes the folder.
    if (refuse_unsafe_path(req, res) == Result::Handled) return Result::Handled;
    // On Windows the mount would open folders, devices and other spellings of a file.
    if (refuse_inexact_file(req, res, layout.site_dir, get_routes) == Result::Handled)
      return Result::Handled;
    if (refuse_unusual_range(req, res) == Result::Handled) return Result::Handled;
    // The cancel takes no body; without one it needs no length either.
    const bool cancel_request = req.method == "POST" && req.path == kCancelPath;
    if (cancel_request && !take_as_bodiless(req)) {
      res.status = 413;
      return Result::Handled;
    }
    if (!cancel_request && refuse_unbounded_body(req, res) == Result::Handled)
      return Result::Handled;
    if (req.method == "POST" && req.path == kImportPath) hand_body_past_library(req);
    return Result::Unhandled;
  };
  // The library runs this before the mount and the routes, for every method,
  // and before it reads any of the body.
  server.set_pre_routing_handler(before_routing);
  // An upload's head, judged before it waits for a worker: each answer is
  // the one the library or the route would give once the body had been read.
  server.set_upload_head_check(
      [&](const httplib::Request& req, httplib::Response& res, const ConnectionEnds&) {
        if (before_routing(req, res) == Result::Handled) return true;
        // The methods whose body the library reads; it serves the others without it.
        const std::string& method = req.method;
        const bool read_body = method == "POST" || method == "PUT" || method == "PATCH" ||
                               method == "DELETE" || method == "PRI";
        if (!read_body) return false;
        // The library's reader refuses a body over the limit before the route looks.
        if (req.get_header_value<std::uint64_t>("Content-Length") > kRequestBodyLimit) {
          res.status = 413;
          return true;
        }
        if (method == "POST" && req.path == kImportPath) {
          if (is_session_page(req.get_header_value("Origin"), req.get_header_value("Authorization"),
                              expected_origin, token))
            return false;
          json_error(res, 403, kStaleSession);
          return true;
        }
        // No other route takes a body: the library would read it, then answer
        // 404 (400 for a method it has no routes for).
        res.status = method == "PRI" ? 400 : 404;
        return true;
      });
  server.set_post_routing_handler(add_reply_headers);
  server.Get("/", redirect_to_user_guide);
  server.Get(literal_pattern(kPackagePath), redirect_to_release_package);
  server.Get(literal_pattern(kSessionPath),
             [&](const httplib::Request& req, httplib::Response& res) {
               serve_import_session(req, res, target.narrow, token);
             });
  ImportGate import_gate;
  ImportStatus import_status;
  BodySlots import_bodies;
  server.Get(literal_pattern(kStatusPath),
             [&](const httplib::Request& req, httplib::Response& res) {
               serve_import_status(req, res, token, import_status);
             });
  TransferCancel own_cancel;
  TransferCancel& cancel = given_cancel ? *given_cancel : own_cancel;
  server.Post(literal_pattern(kCancelPath),
              [&](const httplib::Request& req, httplib::Response& res) {
                serve_import_cancel(req, res, token, cancel);
              });
  const ImportRoute import_route{expected_origin, token,         import_gate,
                                 target.narrow,   target.typed,  layout.staging_script,
                                 import_status,   import_bodies, {},
                                 &cancel};
  server.Post(literal_pattern(kImportPath), [&](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
    handle_import_models(req, res, reader, import_route);
  });

  const std::string page_url = expected_origin + "/" + std::string(kImportPageName);
  const std::string banner =
      page_url + "\n已选择 " + target.narrow + "。关闭本窗口将结束本次会话。\n";
  std::cout << banner << std::flush;
  if (options.open_browser) open_in_browser(page_url);
  return server.serve();
}

/*
 * Answers three GET routes without reading the request: two redirects to fixed targets, and a JSON
 * object with the target and token the caller passes in.
 */
#include "webapi/session_routes.h"

#include "base/release_files.h"
#include "webapi/json_reply.h"

namespace {

std::string release_package_url() {
  // The std::string comes first so that each + has a string on its left.
  return std::string("https://") + LK_RELEASE_PACKAGE_HOST +
         "/book/robotics/lumenkite-import-windows.zip";
}

}  // namespace

void redirect_to_user_guide(const httplib::Request&, httplib::Response& res) {
  res.set_redirect("/" + std::string(kUserGuideName), 302);
}

void redirect_to_release_package(const httplib::Request&, httplib::Response& res) {
  res.set_redirect(release_package_url(), 302);
}

void serve_import_session(const httplib::Request&, httplib::Response& res,
                          const std::string& target, const std::string& token) {
  picojson::object body;
  body[kSessionTarget] = picojson::value(target);
  body[kSessionToken] = picojson::value(token);
  json_reply(res, 200, std::move(body));
}

/*
 * Checks the token before touching the transfer, so a stale page gets its 403 without ending
 * anything; take_as_bodiless has its say earlier, before routing.
 */
#include "webapi/import_cancel.h"

#include <picojson.h>

#include "webapi/json_reply.h"
#include "webapi/session_auth.h"

void serve_import_cancel(const httplib::Request& req, httplib::Response& res,
                         const std::string& token, TransferCancel& cancel) {
  if (!is_session_authorization(req.get_header_value("Authorization"), token))
    return json_error(res, 403, kStaleSession);
  // One call both asks and reports, so no transfer can end between a check and the request.
  if (!cancel.request()) return json_error(res, 409, kNothingToCancel);
  picojson::object body;
  body[kReplyOk] = picojson::value(true);
  json_reply(res, 200, std::move(body));
}

bool take_as_bodiless(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding") || req.get_header_value_count("Content-Length") > 1)
    return false;
  // Compared as text: "00" does not count as zero.
  if (req.has_header("Content-Length")) return req.get_header_value("Content-Length") == "0";
  // The library's own request object, not a const one, so this is defined.
  const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
  return true;
}

#include "webapi/guard.h"

#include "webapi/json_reply.h"

httplib::Server::HandlerResponse local_origin_guard(const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const std::string& expected_host,
                                                    const std::string& expected_origin) {
  const std::string origin = req.get_header_value("Origin");
  const std::string host = req.get_header_value("Host");
  const bool refused = host != expected_host || (!origin.empty() && origin != expected_origin) ||
                       req.get_header_value("Sec-Fetch-Site") == "cross-site";
  if (!refused) return httplib::Server::HandlerResponse::Unhandled;
  json_error(res, 403, "拒绝来自其他网页的请求。");
  return httplib::Server::HandlerResponse::Handled;
}

#include "webapi/reply_headers.h"

#include <string>

const char kPageContentSecurityPolicy[] = "frame-ancestors 'none'";

void add_reply_headers(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  if (res.get_header_value("Content-Type").rfind("text/html", 0) == 0) {
    res.set_header("Content-Security-Policy", kPageContentSecurityPolicy);
    // For browsers that predate frame-ancestors.
    res.set_header("X-Frame-Options", "DENY");
  }
  if (req.path.rfind("/api/", 0) == 0 && !res.has_header("Cache-Control"))
    res.set_header("Cache-Control", "no-store");
}

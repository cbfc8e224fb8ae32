#include "webapi/reply_headers.h"

#include <string>

// Only the site's own files; WebAssembly compiled from them for the page's
// model check (for browsers that give a worker its page's policy).
const char kPageContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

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

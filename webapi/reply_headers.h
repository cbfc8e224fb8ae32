// Headers on every reply the server writes, its own errors included.
#pragma once

#include <httplib.h>

// The page and the guide: what they may load and run, and never inside a
// frame of another page.
extern const char kPageContentSecurityPolicy[];

// Run after routing, on every reply: no type sniffing and no referrer
// anywhere; the policy above on HTML; never a stored copy of an API reply.
void add_reply_headers(const httplib::Request& req, httplib::Response& res);

// Shuts out every request that does not come from a page this server delivered.
#pragma once

#include <httplib.h>

#include <string>

// Pre-routing handler: refuses with 403 JSON unless Host is expected_host,
// Origin is absent, empty or expected_origin, and Sec-Fetch-Site is not
// "cross-site".
httplib::Server::HandlerResponse local_origin_guard(const httplib::Request& req,
                                                    httplib::Response& res,
                                                    const std::string& expected_host,
                                                    const std::string& expected_origin);

// The small GET routes: the root redirect, the package redirect, the session.
#pragma once

#include <httplib.h>

#include <string>

// 302 to "/lumenkite-user-guide.html".
void redirect_to_user_guide(const httplib::Request& req, httplib::Response& res);

// 302 to the public release package (https, fixed path, host set by the build).
void redirect_to_release_package(const httplib::Request& req, httplib::Response& res);

// The session's members; the build reads these lines for the import page.
inline constexpr char kSessionTarget[] = "target";
inline constexpr char kSessionToken[] = "token";

// 200 {"target": ..., "token": ...}.
void serve_import_session(const httplib::Request& req, httplib::Response& res,
                          const std::string& target, const std::string& token);

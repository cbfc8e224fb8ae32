// Proof that a request comes from this run's page: the session token as a
// bearer, which only the page read from the session route.
#pragma once

#include <string>

// The answer to a request that is not from this run's page.
inline constexpr char kStaleSession[] = "本机会话失效，请刷新导入页。";

// The Authorization header's scheme before the token; the build reads this
// line for the import page.
inline constexpr char kBearerScheme[] = "Bearer ";

// True when `authorization` is exactly kBearerScheme + token. The time taken does
// not depend on how many leading characters match.
bool is_session_authorization(const std::string& authorization, const std::string& token);

// True for a request from this run's page: its Origin is expected_origin and
// its Authorization the session token's.
bool is_session_page(const std::string& origin, const std::string& authorization,
                     const std::string& expected_origin, const std::string& token);

// Who may use the page: the run's token, the cookie it sets, and the Host and Origin headers a request must carry.
#pragma once

#include <optional>
#include <string>

namespace winplat::web {

inline constexpr char kCookieName[] = "winplat_desktop";

// 32 hex digits (128 bits) from getrandom; nullopt when the system gives none.
std::optional<std::string> NewToken();

// Compares in time that depends only on the lengths.
bool SameSecret(const std::string& a, const std::string& b);

// The value of cookie `name` in a Cookie header, or empty.
std::string CookieValue(const std::string& header, const std::string& name);

// The Host header names this server: 127.0.0.1:PORT or localhost:PORT.
bool IsOwnHost(const std::string& host, int port);

// A POST's Origin is the page's own: http:// and one of the own hosts.
bool IsOwnOrigin(const std::string& origin, int port);

}  // namespace winplat::web

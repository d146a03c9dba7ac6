// The run's token from getrandom, a constant-time compare, and the checks of the Cookie, Host and Origin headers.
#include "web_access.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace winplat::web {

// Makes the run's secret and holds the header tests a request is judged by. NewToken collects 16
// random bytes, going on after short reads and interrupted calls, and writes each as two hex
// digits. The other functions keep no state and work on header text passed in.
std::optional<std::string> NewToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Differences are gathered over the full length instead of stopping at the first; volatile keeps
  // the compiler from cutting the loop short.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<std::uint8_t>(diff | (static_cast<std::uint8_t>(a[i]) ^ static_cast<std::uint8_t>(b[i])));
  }
  return diff == 0;
}

std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::size_t first = start;
    while (first < end && header[first] == ' ') ++first;
    const std::string pair = header.substr(first, end - first);
    const std::size_t equals = pair.find('=');
    // The name must match whole, up to the first '='. In "a=1; b=x=y", asking for b yields "x=y".
    if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size()) {
      return pair.substr(equals + 1);
    }
    start = end + 1;
  }
  return {};
}

bool IsOwnHost(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // The port is required: with 8080, "localhost:8080" passes and plain "localhost" does not.
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool IsOwnOrigin(const std::string& origin, int port) {
  constexpr char kScheme[] = "http://";
  if (origin.compare(0, sizeof kScheme - 1, kScheme) != 0) return false;
  return IsOwnHost(origin.substr(sizeof kScheme - 1), port);
}

}  // namespace winplat::web

// Parsing the broker URL.
#include "mqtt_url.h"

#include <cstdlib>

namespace forward {

namespace {

// Turns a broker URL into its parts and checks them, and builds the text and topic pieces that go
// with it. Parsing peels the text from the left: the scheme, then everything up to the first '/',
// which is split into user, host and port, and last the topic prefix. The first problem found sets
// the error and yields nullopt, so a caller does not get a half-filled URL. The user name is
// decoded after the text has been split, which is why an escaped separator in it does no harm.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes, so that a user name may hold '@', ':' or '/'.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" has size 2 and fails at i = 0, while "%40" passes and gives
    // 4 * 16 + 0 = 64, which is '@'.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::string MqttUrl::Text() const {
  std::string out = tls ? "mqtts://" : "mqtt://";
  if (!user.empty()) out += user + "@";
  // An IPv6 host is stored without its brackets and needs them back to keep its colons apart from
  // the port: "::1" with port 1883 gives "[::1]:1883".
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port) + "/" + prefix;
}

std::optional<MqttUrl> ParseMqttUrl(std::string_view text, std::string& error) {
  MqttUrl url;
  if (text.starts_with("mqtt://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("mqtts://")) {
    url.tls = true;
    text.remove_prefix(8);
  } else {
    error = "the broker URL must start with mqtt:// or mqtts://";
    return std::nullopt;
  }
  // The first '/' ends the authority, so a '/' in the user name has to be written %2F. Without any
  // '/', the prefix is empty and refused further down.
  const std::size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  std::string_view prefix = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);

  // The last '@' separates the user, so "a@b@host" gives the user "a@b" and the host "host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    // A password on the command line is seen by every user of the machine.
    if (user.find(':') != std::string_view::npos) {
      error = "the broker URL must not carry a password: give it in the settings file (--mqtt-settings) or "
              "in RXMON_MQTT_PASSWORD";
      return std::nullopt;
    }
    // Decoded after the test for ':', so "a%3Ab" is accepted as the name "a:b" and not taken for a
    // name with a password.
    const std::optional<std::string> name = Unescape(user);
    if (!name || name->empty()) {
      error = "the broker URL has a bad user name";
      return std::nullopt;
    }
    url.user = *name;
    authority.remove_prefix(at + 1);
  }

  std::string_view port;
  bool has_port = false;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      error = "the broker URL has an unclosed '[' in its host";
      return std::nullopt;
    }
    // For "[::1]:1883" close is 4, so three characters from position 1 give "::1" and the rest is
    // ":1883".
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      error = "the broker URL has text after its host";
      return std::nullopt;
    }
    has_port = !rest.empty();
    if (has_port) port = rest.substr(1);
  } else {
    // The first ':' ends the host, so an IPv6 address without brackets is not recognised: "::1"
    // leaves an empty host and is refused below.
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    has_port = colon != std::string_view::npos;
    if (has_port) port = authority.substr(colon + 1);
    if (url.host.find_first_of("[]") != std::string::npos) {
      error = "the broker URL has a bad host";
      return std::nullopt;
    }
  }
  if (url.host.empty()) {
    error = "the broker URL has no host";
    return std::nullopt;
  }
  // The registered MQTT ports, with and without TLS, for a URL that names none.
  url.port = url.tls ? 8883 : 1883;
  // has_port is kept apart from the port's text, so "host:" with nothing after the colon is an
  // error and does not fall back to the default.
  if (has_port) {
    const std::string digits(port);
    char* end = nullptr;
    const long value = digits.empty() || digits[0] == '-' || digits[0] == '+' ? 0 : std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || value < 1 || value > 65535) {
      error = "the broker URL's port must be 1 to 65535, not '" + digits + "'";
      return std::nullopt;
    }
    url.port = static_cast<int>(value);
  }

  // Wildcards and empty levels would publish to topics no one subscribes to.
  if (prefix.empty()) {
    error = "the broker URL needs a topic prefix after the host (mqtt://HOST:PORT/PREFIX)";
    return std::nullopt;
  }
  // front() and back() need a non-empty prefix, which the check above ensures. "site/rx" passes;
  // "/site", "site/" and "site//rx" do not.
  if (prefix.find_first_of("+#") != std::string_view::npos || prefix.find('\0') != std::string_view::npos ||
      prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
    error = "the topic prefix '" + std::string(prefix) + "' must be levels separated by single '/', without + or #";
    return std::nullopt;
  }
  url.prefix = std::string(prefix);
  return url;
}

// Gives one topic level without a '/': 3 and 0 give "3", 3 and 2 give "3-2". A secondary of 0
// counts as none.
std::string SourceSubtopic(unsigned primary, unsigned secondary) {
  std::string out = std::to_string(primary);
  if (secondary != 0) out += "-" + std::to_string(secondary);
  return out;
}

}  // namespace forward

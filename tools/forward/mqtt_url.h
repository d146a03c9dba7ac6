// The broker's address as rxmon takes it: mqtt://[USER@]HOST[:PORT]/TOPIC-PREFIX, or mqtts:// for TLS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace forward {

struct MqttUrl {
  bool tls = false;
  std::string user;  // "" for none
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;      // 1883, or 8883 with TLS, when the URL gives none
  std::string prefix;

  // "mqtt://user@host:port/prefix": what rxmon prints (it never holds a password).
  std::string Text() const;
};

// nullopt with `error` set (never echoing what came before an '@').
std::optional<MqttUrl> ParseMqttUrl(std::string_view text, std::string& error);

// The topic below the prefix that a message for this source goes to: the
// primary address in decimal, "-" and the secondary when it is not 0.
std::string SourceSubtopic(unsigned primary, unsigned secondary);

}  // namespace forward

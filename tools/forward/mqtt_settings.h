// The broker's secrets and TLS files: from a settings file only its owner can read, or from the environment.
#pragma once

#include <optional>
#include <string>

namespace forward {

// The password is kept here and handed to the MQTT library; it is never
// printed. It is wiped from memory when the object goes.
struct MqttSettings {
  std::string password;  // "" for none
  std::string ca_file;
  std::string cert_file;
  std::string key_file;

  MqttSettings() = default;
  MqttSettings(const MqttSettings&) = default;
  MqttSettings& operator=(const MqttSettings&) = default;
  ~MqttSettings();
};

// The variables the environment may give instead.
inline constexpr char kPasswordVariable[] = "RXMON_MQTT_PASSWORD";
inline constexpr char kCaFileVariable[] = "RXMON_MQTT_CA_FILE";
inline constexpr char kCertFileVariable[] = "RXMON_MQTT_CERT_FILE";
inline constexpr char kKeyFileVariable[] = "RXMON_MQTT_KEY_FILE";

// Reads `path` (nullptr: no file) and fills what it leaves out from the
// environment. The file holds "key = value" lines (password, ca_file,
// cert_file, key_file), '#' comments and blank lines; it is refused when
// its group or other users may read it, since it holds a password.
// nullopt with `error` set; an error names the line, never its value.
std::optional<MqttSettings> LoadMqttSettings(const char* path, std::string& error);

}  // namespace forward

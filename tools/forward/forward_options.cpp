// Parsing rxmon's forwarding options.
#include "forward_options.h"

#include <cerrno>
#include <cstdlib>

namespace forward {

const char kForwardUsage[] =
    "  --mqtt URL         URL is mqtt://[USER@]HOST:PORT/PREFIX (mqtts:// for TLS): publish\n"
    "                     every message as its JSON record to PREFIX/<source>\n"
    "                     (QoS 1) and the receiver's state, retained, to PREFIX/status\n"
    "                     (\"offline\" as the last will); messages pass through the spool\n"
    "  --mqtt-settings FILE\n"
    "                     the broker's password and TLS files (password, ca_file,\n"
    "                     cert_file, key_file); only its owner may read it. Else from\n"
    "                     RXMON_MQTT_PASSWORD, RXMON_MQTT_CA_FILE, RXMON_MQTT_CERT_FILE,\n"
    "                     RXMON_MQTT_KEY_FILE\n"
    "  --spool DIR        keep messages here until the broker has them (default\n"
    "                     $XDG_STATE_HOME/recvdev/spool or ~/.local/state/recvdev/spool)\n"
    "  --spool-max SIZE   at most SIZE bytes in the spool (K, M, G; default 64M, at least\n"
    "                     64K); when full, new messages are not forwarded to the broker\n"
    "  --output FILE      append every message's JSON record to FILE, one per line;\n"
    "                     SIGHUP reopens it (for log rotation)\n";

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return std::nullopt;
  const std::string unit = end;
  int shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  if (value > (~0ull >> shift)) return std::nullopt;
  return static_cast<std::uint64_t>(value) << shift;
}

Taken TakeForwardOption(int argc, char** argv, int& i, ForwardOptions& options, std::string& error) {
  const std::string arg = argv[i];
  if (arg != "--mqtt" && arg != "--mqtt-settings" && arg != "--spool" && arg != "--spool-max" && arg != "--output") {
    return Taken::NotIt;
  }
  if (i + 1 >= argc || argv[i + 1][0] == '\0') {
    error = arg + " needs a value";
    return Taken::Error;
  }
  const char* value = argv[++i];
  if (arg == "--mqtt") {
    std::string reason;
    options.mqtt = ParseMqttUrl(value, reason);
    if (!options.mqtt) {
      error = "--mqtt: " + reason;
      return Taken::Error;
    }
  } else if (arg == "--mqtt-settings") {
    options.settings_path = value;
  } else if (arg == "--spool") {
    options.spool_dir = value;
    options.spool_given = true;
  } else if (arg == "--spool-max") {
    const std::optional<std::uint64_t> size = ParseSize(value);
    if (!size || *size < kMinSpoolMax) {
      error = "--spool-max must be a size of at least 64K (bytes, or with K, M or G), not '" + std::string(value) + "'";
      return Taken::Error;
    }
    options.spool_max = *size;
  } else {
    options.output_path = value;
  }
  return Taken::Taken;
}

bool FinishForwardOptions(ForwardOptions& options, std::string& error) {
  if (!options.mqtt && (options.settings_path != nullptr || options.spool_given || options.spool_max != kDefaultSpoolMax)) {
    error = "--mqtt-settings, --spool and --spool-max go with --mqtt";
    return false;
  }
  if (!options.mqtt || !options.spool_dir.empty()) return true;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') {
    options.spool_dir = std::string(state) + "/recvdev/spool";
  } else if (home != nullptr && home[0] != '\0') {
    options.spool_dir = std::string(home) + "/.local/state/recvdev/spool";
  } else {
    error = "no spool directory: give --spool DIR (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  return true;
}

}  // namespace forward

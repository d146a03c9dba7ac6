// rxmon's forwarding options: --mqtt, --mqtt-settings, --spool, --spool-max and --output.
#pragma once

#include "mqtt_url.h"

#include <cstdint>
#include <optional>
#include <string>

namespace forward {

inline constexpr std::uint64_t kDefaultSpoolMax = 64ull << 20;
inline constexpr std::uint64_t kMinSpoolMax = 64ull << 10;

struct ForwardOptions {
  std::optional<MqttUrl> mqtt;
  const char* settings_path = nullptr;
  std::string spool_dir;  // "" until defaulted by FinishForwardOptions
  std::uint64_t spool_max = kDefaultSpoolMax;
  const char* output_path = nullptr;
  bool spool_given = false;
};

// The options' lines for rxmon's --help.
extern const char kForwardUsage[];

enum class Taken { NotIt, Taken, Error };
// Takes argv[i] (and its value, moving i on) when it is one of ours.
Taken TakeForwardOption(int argc, char** argv, int& i, ForwardOptions& options, std::string& error);
// Checks the combination and fills the spool directory's default
// ($XDG_STATE_HOME/recvdev/spool, else ~/.local/state/recvdev/spool).
bool FinishForwardOptions(ForwardOptions& options, std::string& error);

// "64M", "512K", "1G" or bytes; nullopt for anything else.
std::optional<std::uint64_t> ParseSize(const std::string& text);

}  // namespace forward

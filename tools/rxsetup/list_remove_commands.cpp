// rxsetup list and remove: the installed "Wireless" devices, and taking one away.
#include "setup_commands.h"

#include "device_lookup.h"

#include <winplat/printable.h>

#include <string>

namespace rxsetup {

namespace {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int List(bool json, const Output& output) {
  const std::vector<InstalledDevice> devices = InstalledWirelessDevices();
  if (json) {
    std::fputs("[", output.out);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const InstalledDevice& d = devices[i];
      std::fprintf(output.out,
                   "%s{\"device\": %s, \"description\": %s, \"class_key\": %s, \"port\": %s, \"suspend\": %u, "
                   "\"low_power\": %u}",
                   i == 0 ? "" : ",\n ", JsonString(d.device_id).c_str(), JsonString(d.description).c_str(),
                   JsonString(d.class_key).c_str(), JsonString(d.port).c_str(), d.suspend, d.low_power);
    }
    std::fputs("]\n", output.out);
    return kExitOk;
  }
  if (devices.empty()) std::fputs("no Wireless device is installed\n", output.out);
  for (const InstalledDevice& d : devices) {
    std::fprintf(output.out, "%s  %s  class key %s  port %s  suspend %u  low power %u\n",
                 winplat::Printable(d.device_id).c_str(), winplat::Printable(d.description).c_str(),
                 winplat::Printable(d.class_key).c_str(), d.port.c_str(), d.suspend, d.low_power);
  }
  return kExitOk;
}

int Remove(const std::string& device, const Output& output) {
  const std::optional<InstalledDevice> found = FindInstalledDevice(device);
  if (!found) {
    std::fprintf(output.err, "rxsetup: no installed Wireless device %s (see rxsetup list)\n",
                 winplat::Printable(device).c_str());
    return kExitFailed;
  }
  // The installers leave removal to setup's default action: the node and its software key.
  DEVICE_INFO* made = nullptr;
  RETERR result = SetupCreateDeviceInfo(found->description.c_str(), found->node, "Wireless", nullptr, &made);
  DeviceRecord record(made);
  if (result == SETUP_OK) result = SetupCallClassInstaller(SETUP_REQ_REMOVE, made);
  if (result != SETUP_OK) {
    std::fprintf(output.err, "rxsetup: cannot remove %s: %s (%u)\n", winplat::Printable(found->device_id).c_str(),
                 SetupErrorText(result), static_cast<unsigned>(result));
    return kExitFailed;
  }
  std::fprintf(output.out, "removed %s (class key %s)\n", winplat::Printable(found->device_id).c_str(),
               winplat::Printable(found->class_key).c_str());
  return kExitOk;
}

}  // namespace rxsetup

// Finding an installed "Wireless" device by its device ID or class key, and reading its settings.
#pragma once

#include <winplat/setup.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rxsetup {

struct InstalledDevice {
  DEVNODE node = 0;
  std::string device_id;    // "Root\Wireless\0000"
  std::string description;
  std::string class_key;    // the hardware key's "DRIVER": "Wireless\0000"
  std::string port;         // "AttachedTo" as the installers read it
  unsigned suspend = 0;
  unsigned low_power = 0;
};

// Every installed device of class "Wireless", in registry order.
std::vector<InstalledDevice> InstalledWirelessDevices();

// The device whose device ID or class key is `name` (letter case ignored).
std::optional<InstalledDevice> FindInstalledDevice(const std::string& name);

// A node's device ID and "DRIVER"; empty when they cannot be read.
std::string DeviceIdOf(DEVNODE node);
std::string ClassKeyOf(DEVNODE node);

// Releases a list from SetupGetClassDevices.
struct DeviceListDeleter {
  void operator()(DEVICE_INFO* list) const {
    if (list != nullptr) SetupDestroyDeviceList(list);
  }
};
using DeviceList = std::unique_ptr<DEVICE_INFO, DeviceListDeleter>;

// Releases a record made by SetupCreateDeviceInfo.
using DeviceRecord = DeviceList;

}  // namespace rxsetup

// Finding an installed "Wireless" device by its device ID or class key, and reading its settings.
#include "device_lookup.h"

#include "support.h"

#include <strings.h>

namespace rxsetup {

std::string DeviceIdOf(DEVNODE node) {
  char id[SETUP_DEVICE_ID_LEN] = {};
  if (CmGetDeviceId(node, id, sizeof id) != CR_SUCCESS) return {};
  return id;
}

std::string ClassKeyOf(DEVNODE node) {
  char driver[SETUP_DEVICE_ID_LEN] = {};
  ULONG length = sizeof driver - 1;
  if (CmReadRegistryValue(node, nullptr, "DRIVER", REG_SZ, driver, &length, CM_REGISTRY_HARDWARE) != CR_SUCCESS) {
    return {};
  }
  return driver;
}

std::vector<InstalledDevice> InstalledWirelessDevices() {
  std::vector<InstalledDevice> devices;
  DEVICE_INFO* head = nullptr;
  if (SetupGetClassDevices(&head, "Wireless", nullptr, nullptr, SETUP_LIST_INSTALLED) != SETUP_OK) return devices;
  DeviceList list(head);
  for (const DEVICE_INFO* d = head; d != nullptr; d = d->lpNextDi) {
    InstalledDevice device;
    device.node = d->dnDevnode;
    device.device_id = DeviceIdOf(d->dnDevnode);
    device.description = d->szDescription;
    device.class_key = ClassKeyOf(d->dnDevnode);
    PortSettings settings{};
    ReadPortSettings(d->dnDevnode, &settings);
    device.port = settings.port;
    device.suspend = settings.suspend;
    device.low_power = settings.low_power;
    devices.push_back(device);
  }
  return devices;
}

std::optional<InstalledDevice> FindInstalledDevice(const std::string& name) {
  for (const InstalledDevice& device : InstalledWirelessDevices()) {
    if (strcasecmp(device.device_id.c_str(), name.c_str()) == 0 ||
        strcasecmp(device.class_key.c_str(), name.c_str()) == 0) {
      return device;
    }
  }
  return std::nullopt;
}

}  // namespace rxsetup

// rxsetup enumerate: the serial Plug and Play enumerator's part: port nodes, detection on each port,
// and a receiver found installed through the enumerated path.
#include "setup_commands.h"

#include "class_registration.h"
#include "device_lookup.h"
#include "support.h"

#include <winplat/comm.h>
#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cstring>

namespace rxsetup {

namespace {

constexpr UINT kQueueSize = 128;
constexpr DWORD kTextSize = 1024;
constexpr char kReceiverDeviceId[] = "SERENUM\\CVN0400";

bool PortExists(const char* name) {
  const int id = OpenComm(name, kQueueSize, kQueueSize);
  if (id >= 0) CloseComm(id);
  return id >= 0 || id == IE_OPEN || id == IE_NOPEN || id == IE_HARDWARE;
}

CONFIGRET WriteHardwareText(DEVNODE node, const char* name, const std::string& text) {
  return CmWriteRegistryValue(node, nullptr, name, REG_SZ, text.c_str(), static_cast<ULONG>(text.size() + 1),
                              CM_REGISTRY_HARDWARE);
}

// The port's own node, Root\Ports\<n-1 in four digits>, with its "PortName".
DEVNODE PortNode(int number, const std::string& name) {
  char id[32];
  std::snprintf(id, sizeof id, "Root\\Ports\\%04d", number - 1);
  DEVNODE node = 0;
  if (CmLocateDevnode(&node, id, 0) == CR_SUCCESS) return node;
  if (CmCreateDevnode(&node, id, 0) != CR_SUCCESS) return 0;
  WriteHardwareText(node, "Class", "Ports");
  WriteHardwareText(node, "DeviceDesc", "Communications Port (" + name + ")");
  WriteHardwareText(node, "PortName", name);
  return node;
}

// A receiver's node is named after its port's: the instance A&B&C hangs on port node A\B\C.
std::string ChildDeviceId(const std::string& port_id) {
  std::string instance = port_id;
  for (char& c : instance) {
    if (c == '\\') c = '&';
  }
  return std::string(kReceiverDeviceId) + "\\" + instance;
}

int InstallFound(const std::string& inf, const std::string& child_id, const Output& output) {
  DEVNODE child = 0;
  bool made_node = false;
  if (CmLocateDevnode(&child, child_id.c_str(), 0) != CR_SUCCESS) {
    if (CmCreateDevnode(&child, child_id.c_str(), 0) != CR_SUCCESS) {
      std::fprintf(output.err, "rxsetup: cannot make the node %s\n", winplat::Printable(child_id).c_str());
      return kExitFailed;
    }
    made_node = true;
  }
  DEVICE_INFO* made = nullptr;
  RETERR result = SetupCreateDeviceInfo(nullptr, child, "Wireless", nullptr, &made);
  DeviceRecord record(made);
  if (result == SETUP_OK) {
    made->hRegKey = HKEY_LOCAL_MACHINE;
    std::snprintf(made->szRegSubkey, sizeof made->szRegSubkey, "ENUM\\%s", child_id.c_str());
    // The driver's description names the device, so that its root twin is found by it.
    result = SetupSelectInfDriver(made, inf.c_str(), nullptr);
  }
  if (result == SETUP_OK) {
    WriteHardwareText(child, "DeviceDesc", made->szDescription);
    result = SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, made);
  }
  if (result != SETUP_OK) {
    if (made_node) CmRemoveDevnode(child, 0);
    std::fprintf(output.err, "rxsetup: the install of %s failed: %s (%u)\n", winplat::Printable(child_id).c_str(),
                 SetupErrorText(result), static_cast<unsigned>(result));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int Enumerate(const std::string& inf, const Output& output) {
  if (const std::string error = RegisterClassInstaller(inf); !error.empty()) {
    std::fprintf(output.err, "rxsetup: %s\n", error.c_str());
    return kExitFailed;
  }
  char device_module[260] = {};
  if (!GetInfString(inf.c_str(), "Strings", "DeviceDLL", device_module, sizeof device_module)) {
    std::fprintf(output.err, "rxsetup: %s: no DeviceDLL in [Strings]\n", winplat::Printable(inf).c_str());
    return kExitFailed;
  }
  ProbeHandle probe{device_module, nullptr, nullptr};
  if (!LoadProbe(&probe)) {
    std::fprintf(output.err, "rxsetup: cannot load the detection bridge %s\n", kProbe16FileName);
    return kExitNoModule;
  }
  int exit_code = kExitOk;
  int ports = 0;
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "COM" + std::to_string(n);
    if (!PortExists(name.c_str())) continue;
    ++ports;
    const DEVNODE port_node = PortNode(n, name);
    const std::string port_id = DeviceIdOf(port_node);
    if (port_node == 0 || port_id.empty()) {
      std::fprintf(output.err, "rxsetup: cannot make the node of %s\n", name.c_str());
      exit_code = kExitFailed;
      continue;
    }
    char text[kTextSize] = {};
    DWORD code = 0;
    if (!RunProbe(&probe, name.c_str(), text, kTextSize, &code)) {
      std::fprintf(output.err, "rxsetup: the detection bridge cannot load %s\n", device_module);
      exit_code = kExitNoModule;
      break;
    }
    if (code != 0) {
      std::fprintf(output.out, "%s: no receiver (code 0x%08lX)\n", name.c_str(), static_cast<unsigned long>(code));
      continue;
    }
    const std::string child_id = ChildDeviceId(port_id);
    std::fprintf(output.out, "%s: receiver found: %s\n", name.c_str(), winplat::Printable(child_id).c_str());
    if (InstallFound(inf, child_id, output) != kExitOk) exit_code = kExitFailed;
  }
  UnloadProbe(&probe);
  if (ports == 0) std::fprintf(output.out, "no COM port exists\n");
  for (const InstalledDevice& device : InstalledWirelessDevices()) {
    std::fprintf(output.out, "installed %s (class key %s) on %s\n", winplat::Printable(device.device_id).c_str(),
                 winplat::Printable(device.class_key).c_str(), device.port.c_str());
  }
  return exit_code;
}

}  // namespace rxsetup

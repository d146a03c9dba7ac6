// The device installer's install request: the enumerated path, the manual path with detection and
// the port prompt, and the settings written where the device module reads them.
#include "rxsetup_state.h"

#include <winplat/registry.h>
#include <winplat/shell.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr char kNoPortText[] =
    "There is no communications port available.\nPlease configure a port for the device after installation.";
constexpr char kPortSettingsCaption[] = "Port Settings";

void SetPort(const char* port) {
  std::snprintf(g_rxsetup.settings.port, sizeof g_rxsetup.settings.port, "%s", port);
}

// A zero-filled record of setup's size.
DEVICE_INFO* NewRecord() {
  auto* record = new (std::nothrow) DEVICE_INFO{};
  if (record != nullptr) record->cbSize = sizeof(DEVICE_INFO);
  return record;
}

}  // namespace

// Paths here are POSIX ones: '/' separates directories as the backslash did.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

int GetInfDirectory(const DEVICE_INFO* record) {
  char* path = g_rxsetup.inf_directory;
  if (!GetInfPath(record, path, kRxPathSize)) return 0;
  int i = static_cast<int>(std::strlen(path)) - 1;
  if (i > 0 && IsSeparator(path[i])) --i;  // a trailing separator is not the cut
  for (; i > 0; --i) {
    if (IsSeparator(path[i])) {
      path[i] = '\0';
      return 1;
    }
  }
  return 0;
}

RETERR InstallAsOtherDevice(const DEVICE_INFO* record) {
  DEVICE_INFO* copy = NewRecord();
  if (copy == nullptr) return SETUP_ERR_OUT_OF_MEMORY;
  copy->dnDevnode = record->dnDevnode;
  copy->hRegKey = record->hRegKey;
  copy->hwndParent = record->hwndParent;
  std::memcpy(copy->szDescription, record->szDescription, sizeof copy->szDescription);
  std::memcpy(copy->szRegSubkey, record->szRegSubkey, sizeof copy->szRegSubkey);
  copy->Flags = 3;
  copy->dwFlagsEx = 0x80;
  std::strcpy(copy->szClassName, "OTHER");
  const RETERR result = SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, copy);
  delete copy;
  return result;
}

RETERR CreateRootDevice(const DEVICE_INFO* record, DEVNODE* new_node) {
  *new_node = 0;
  if (record->lpSelectedDriver == nullptr) return SETUP_ERR_BAD_DEVICE_INFO;
  DEVICE_INFO* root = NewRecord();
  if (root == nullptr) return SETUP_ERR_OUT_OF_MEMORY;
  root->hwndParent = record->hwndParent;
  root->atDriverPath = record->atDriverPath;
  root->dwFlagsEx = 2;
  root->lpSelectedDriver = record->lpSelectedDriver;
  std::snprintf(root->szDescription, sizeof root->szDescription, "%s", record->lpSelectedDriver->szDescription);
  std::strcpy(root->szClassName, "Wireless");
  SetupSetLogicalDiskPath(0, g_rxsetup.inf_directory);
  const RETERR result = SetupInstallDevice(root);
  if (result == SETUP_OK) *new_node = root->dnDevnode;
  delete root;
  return result;
}

void ParentIdFromSubkey(const char* subkey, char* parent_id, int size) {
  const char* last = std::strrchr(subkey, '\\');
  const char* part = last != nullptr ? last + 1 : subkey;
  int n = 0;
  for (; part[n] != '\0' && n < size - 1; ++n) parent_id[n] = part[n] == '&' ? '\\' : part[n];
  parent_id[n] = '\0';
}

int ReadParentPortName(const char* parent_id, char* port, DWORD port_size) {
  DEVNODE parent = 0;
  if (CmEntryLocate(&parent, parent_id) != CR_SUCCESS) return 0;
  // Read aside first: a name that does not fit leaves the port as it was.
  char name[sizeof g_rxsetup.settings.port] = {};
  ULONG length = sizeof name < port_size ? sizeof name : port_size;
  if (CmEntryReadValue(parent, "PortName", REG_SZ, name, &length, CM_REGISTRY_HARDWARE) != CR_SUCCESS) return 0;
  name[sizeof name - 1] = '\0';
  std::memcpy(port, name, port_size < sizeof name ? port_size : sizeof name);
  port[port_size - 1] = '\0';
  return 1;
}

int FindPortByDetection(const DEVICE_INFO* record) {
  if (!GetInfPath(record, g_rxsetup.inf_path, kRxPathSize)) return 0;
  if (!GetInfString(g_rxsetup.inf_path, "Strings", "DeviceDLL", g_rxsetup.device_module, kRxPathSize)) return 0;
  g_rxsetup.probe.device_module = g_rxsetup.device_module;
  if (!LoadProbe(&g_rxsetup.probe)) return 0;
  int found = 0;
  for (int n = 1; n <= 9 && !found; ++n) {
    char port[sizeof g_rxsetup.settings.port];
    std::snprintf(port, sizeof port, "COM%d", n);
    DWORD code = 1;
    // A failed detection is silent: the next port is tried.
    if (RunProbe(&g_rxsetup.probe, port, g_rxsetup.failure_text, kRxFailureTextSize, &code) && code == 0) {
      SetPort(port);
      found = 1;
    }
  }
  UnloadProbe(&g_rxsetup.probe);
  return found;
}

RETERR InstallReceiver(DEVICE_INFO* record) {
  if (!GetInfDirectory(record)) return SETUP_ERR_DO_DEFAULT;
  if (record->dnDevnode != 0) {
    // Found by an enumerator on a port: installed as "OTHER", then as a root "Wireless" twin.
    if (const RETERR result = InstallAsOtherDevice(record); result != SETUP_OK) return result;
    if (FindWirelessDevice(record->szDescription)) return SETUP_OK;
    DEVNODE node = 0;
    if (const RETERR result = CreateRootDevice(record, &node); result != SETUP_OK) return result;
    if (node == 0) return SETUP_OK;
    SetPort(kDefaultPort);
    ParentIdFromSubkey(record->szRegSubkey, g_rxsetup.parent_id, kRxParentIdSize);
    ReadParentPortName(g_rxsetup.parent_id, g_rxsetup.settings.port, sizeof g_rxsetup.settings.port);
    g_rxsetup.settings.suspend = 1;
    WritePortSettings(node, &g_rxsetup.settings);
    return SETUP_OK;
  }
  SetupBuildDriverIndex(1);
  if (!FindPortByDetection(record)) {
    if (FillPortList(nullptr) > 0) {
      SetPort(kDefaultPort);
      // Whatever the prompt leaves in the port field is used, however it was closed.
      PromptForPort(record->hwndParent, g_rxsetup.settings.port);
    } else {
      MessageBoxA(record->hwndParent, kNoPortText, kPortSettingsCaption, MB_ICONEXCLAMATION | MB_OK);
      SetPort(kDefaultPort);
    }
  }
  SetupSetLogicalDiskPath(0, g_rxsetup.inf_directory);
  const RETERR result = SetupInstallDevice(record);
  if (result == SETUP_OK) {
    g_rxsetup.settings.suspend = 1;
    WritePortSettings(record->dnDevnode, &g_rxsetup.settings);
  }
  return result;
}

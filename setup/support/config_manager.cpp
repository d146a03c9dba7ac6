// The Configuration Manager through its service entry, and the receiver's settings in a device node.
#include "support.h"

#include <winplat/registry.h>

#include <cstring>

namespace {

// The entry is the platform's for as long as the library lives.
VXD_ENTRY g_config_manager = nullptr;

constexpr DWORD kSuspendDefault = 1;
constexpr DWORD kLowPowerDefault = 0;

WORD ReadFlag(DEVNODE node, const char* name, WORD fallback) {
  BYTE bytes[2] = {};
  ULONG length = sizeof bytes;
  if (CmEntryReadValue(node, name, REG_BINARY, bytes, &length, CM_REGISTRY_SOFTWARE) != CR_SUCCESS) {
    return fallback;
  }
  return static_cast<WORD>(bytes[0] | (bytes[1] << 8));
}

void WriteFlag(DEVNODE node, const char* name, WORD flag) {
  const BYTE bytes[2] = {static_cast<BYTE>(flag & 0xFF), static_cast<BYTE>(flag >> 8)};  // low byte first
  CmEntryWriteValue(node, name, REG_BINARY, bytes, sizeof bytes, CM_REGISTRY_SOFTWARE);
}

}  // namespace

VXD_ENTRY GetConfigManagerEntry() {
  if (g_config_manager == nullptr) g_config_manager = GetVxdEntryPoint(CONFIGMG_DEVICE_ID);
  return g_config_manager;
}

// Without the entry nothing can be read or written: the call is skipped and
// reported as failed, never as done.
CONFIGRET CmEntryLocate(DEVNODE* node, LPCSTR device_id) {
  VXD_ENTRY entry = GetConfigManagerEntry();
  if (entry == nullptr) return CR_CALL_NOT_IMPLEMENTED;
  return entry(CM_FUNCTION_LOCATE_DEVNODE, node, device_id, ULONG{0});
}

CONFIGRET CmEntryReadValue(DEVNODE node, LPCSTR name, ULONG type, LPVOID buffer, ULONG* length, ULONG flags) {
  VXD_ENTRY entry = GetConfigManagerEntry();
  if (entry == nullptr) return CR_CALL_NOT_IMPLEMENTED;
  return entry(CM_FUNCTION_READ_REGISTRY_VALUE, node, static_cast<LPCSTR>(nullptr), name, type, buffer, length,
               flags);
}

CONFIGRET CmEntryWriteValue(DEVNODE node, LPCSTR name, ULONG type, LPCVOID data, ULONG length, ULONG flags) {
  VXD_ENTRY entry = GetConfigManagerEntry();
  if (entry == nullptr) return CR_CALL_NOT_IMPLEMENTED;
  return entry(CM_FUNCTION_WRITE_REGISTRY_VALUE, node, static_cast<LPCSTR>(nullptr), name, type, data, length,
               flags);
}

void ReadPortSettings(DEVNODE node, PortSettings* settings) {
  if (node == 0 || settings == nullptr) return;
  char port[sizeof settings->port] = {};
  ULONG length = sizeof port;
  // A name that does not fit the 6-byte field is not taken.
  if (CmEntryReadValue(node, kAttachedToValue, REG_SZ, port, &length, CM_REGISTRY_SOFTWARE) == CR_SUCCESS) {
    port[sizeof port - 1] = '\0';
    std::memcpy(settings->port, port, sizeof port);
  } else {
    std::memset(settings->port, 0, sizeof settings->port);
    std::strcpy(settings->port, kDefaultPort);
  }
  settings->suspend = ReadFlag(node, kSuspendSettingValue, kSuspendDefault);
  settings->low_power = ReadFlag(node, kLowPowerSettingValue, kLowPowerDefault);
}

void WritePortSettings(DEVNODE node, const PortSettings* settings) {
  if (node == 0 || settings == nullptr) return;
  const ULONG length = static_cast<ULONG>(strnlen(settings->port, sizeof settings->port - 1));
  CmEntryWriteValue(node, kAttachedToValue, REG_SZ, settings->port, length, CM_REGISTRY_SOFTWARE);
  WriteFlag(node, kSuspendSettingValue, settings->suspend);
  WriteFlag(node, kLowPowerSettingValue, settings->low_power);
}

int ReadDeviceDllName(DEVNODE node, LPSTR buffer, DWORD size) {
  if (node == 0 || buffer == nullptr || size == 0) return 0;
  ULONG length = size;
  return CmEntryReadValue(node, kDeviceDllValue, REG_SZ, buffer, &length, CM_REGISTRY_SOFTWARE) == CR_SUCCESS ? 1 : 0;
}

// Paths of hardware, software and class keys, and checks of the names in them.
#include "setup/registry_layout.h"

#include <winplat/registry.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace winplat::setup {

std::string HardwareKeyPath(std::string_view device_id) { return std::string(kEnumKey) + "\\" + std::string(device_id); }
std::string SoftwareKeyPath(std::string_view driver) { return std::string(kClassKey) + "\\" + std::string(driver); }
std::string ClassKeyPath(std::string_view class_name) { return SoftwareKeyPath(class_name); }

bool IsKeyName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '\\';
  });
}

bool IsDeviceId(std::string_view device_id) {
  // The record's subkey field holds "ENUM\" and the ID with its terminator.
  if (device_id.size() + kEnumKey.size() + 2 > 256) return false;
  int parts = 0;
  while (true) {
    std::size_t slash = device_id.find('\\');
    if (!IsKeyName(device_id.substr(0, slash))) return false;
    ++parts;
    if (slash == std::string_view::npos) break;
    device_id.remove_prefix(slash + 1);
  }
  return parts == 3;
}

std::optional<std::string> ReadDriverValue(const std::string& hardware_key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hardware_key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char driver[256] = {};
  DWORD type = 0;
  DWORD size = sizeof(driver) - 1;
  LONG error = RegQueryValueExA(key, kDriverValue, nullptr, &type, reinterpret_cast<BYTE*>(driver), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::string value(driver, strnlen(driver, size));
  std::size_t slash = value.find('\\');
  if (slash == std::string::npos || !IsKeyName(value.substr(0, slash)) || !IsKeyName(value.substr(slash + 1))) {
    return std::nullopt;
  }
  return value;
}

}  // namespace winplat::setup

// Helpers of the setup tests: reading back registry values and a record with the receiver's driver selected.
#pragma once

#include <winplat/registry.h>
#include <winplat/setup.h>

#include <gtest/gtest.h>

#include <string>

namespace setup_test {

inline constexpr char kClassRoot[] = "System\\CurrentControlSet\\Services\\Class";

// A string value below HKLM, or "<no key>", "<no value>", "<type N>".
inline std::string Text(const char* key_path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char buffer[512] = {};
  DWORD size = sizeof(buffer) - 1;
  DWORD type = 0;
  LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return "<no value>";
  return type == REG_SZ ? std::string(buffer) : "<type " + std::to_string(type) + ">";
}

inline bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A setup record with the first model of `inf` selected.
inline DEVICE_INFO* Selected(const char* description, DEVNODE node, const std::string& inf) {
  DEVICE_INFO* record = nullptr;
  EXPECT_EQ(SetupCreateDeviceInfo(description, node, nullptr, nullptr, &record), SETUP_OK);
  EXPECT_EQ(SetupSelectInfDriver(record, inf.c_str(), nullptr), SETUP_OK) << winplat::SetupLastInfError();
  return record;
}

}  // namespace setup_test

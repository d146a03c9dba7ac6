// A scratch registry file for the tests that map COM names to devices, removed at the end.
#pragma once

#include "temp_dir.h"

#include <winplat/base.h>
#include <winplat/registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace recvdev_test {

// Points RECVDEV_REGISTRY at a file in a fresh directory for the object's
// life; one at a time per process, since the variable is process-wide.
class ScratchRegistry {
 public:
  // Without its own file a test would write the user's registry: TempDir stops the test first.
  ScratchRegistry() { ::setenv("RECVDEV_REGISTRY", (m_temp.Dir() / "registry.reg").c_str(), 1); }
  ~ScratchRegistry() { ::unsetenv("RECVDEV_REGISTRY"); }
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  // Maps "COM<n>" to `target` ("loopback:NAME", a device path, ...) as REG_SZ.
  void Map(const std::string& com_name, const std::string& target) const {
    MapRaw(com_name, REG_SZ,
           std::vector<BYTE>(reinterpret_cast<const BYTE*>(target.c_str()),
                             reinterpret_cast<const BYTE*>(target.c_str()) + target.size() + 1));
  }
  // Stores the value as given, of any type, for the port map's own checks.
  void MapRaw(const std::string& com_name, DWORD type, const std::vector<BYTE>& data) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Recvdev\\Ports", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, com_name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  const std::filesystem::path& Dir() const { return m_temp.Dir(); }

 private:
  TempDir m_temp;
};

}  // namespace recvdev_test

// A registry whose write path fails at each of its steps: an install leaves nothing behind.
#include "registry/reg_system.h"

#include <winplat/registry.h>
#include <winplat/setup.h>

#include "setup_test_support.h"
#include "temp_registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using setup_test::KeyExists;
using setup_test::kClassRoot;

namespace {

using FailingRegistry = TempRegistry;

// The registry's write path failing at each of its steps.
ssize_t FailingWrite(int, const void*, size_t) {
  errno = EIO;
  return -1;
}
int FailingFsync(int) {
  errno = EIO;
  return -1;
}
int FailingRename(const char*, const char*) {
  errno = EIO;
  return -1;
}
int FailingFlock(int, int) {
  errno = ENOLCK;
  return -1;
}

TEST_F(FailingRegistry, AnInstallLeavesNothingBehind) {
  WriteText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Keep]\n\"x\"=\"1\"\n");
  struct Case {
    const char* step;
    winplat::RegistrySystemOps ops;
  };
  winplat::RegistrySystemOps base = winplat::SystemRegistryOps();
  std::vector<Case> cases = {{"write", base}, {"fsync", base}, {"rename", base}, {"flock", base}};
  cases[0].ops.write = FailingWrite;
  cases[1].ops.fsync = FailingFsync;
  cases[2].ops.rename = FailingRename;
  cases[3].ops.flock = FailingFlock;
  for (const Case& c : cases) {
    // Each round's successful install rewrites the file: compare with it as it is now.
    const std::string before = ReadText();
    DEVICE_INFO* record = setup_test::Selected(nullptr, 0, RECEIVER_INF);
    {
      winplat::ScopedRegistryOps failing(c.ops);
      EXPECT_EQ(SetupInstallDevice(record), SETUP_ERR_REGISTRY) << c.step;
    }
    EXPECT_EQ(record->dnDevnode, 0u) << c.step;
    EXPECT_EQ(ReadText(), before) << c.step;
    EXPECT_FALSE(KeyExists("ENUM\\Root\\Wireless\\0000")) << c.step;
    EXPECT_FALSE(KeyExists(std::string(kClassRoot) + "\\Wireless")) << c.step;
    // With the registry mended the same record installs.
    EXPECT_EQ(SetupInstallDevice(record), SETUP_OK) << c.step;
    DEVNODE node = record->dnDevnode;
    ASSERT_EQ(CmRemoveDevnode(node, 0), CR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "ENUM"), ERROR_SUCCESS);
    SetupDestroyDeviceList(record);
  }
}

}  // namespace

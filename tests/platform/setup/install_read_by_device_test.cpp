// An installed receiver as the device module's own configuration code finds it.
#include "config/device_config.h"

#include <winplat/base.h>
#include <winplat/module.h>
#include <winplat/setup.h>

#include "temp_registry.h"

#include <gtest/gtest.h>

namespace {

using InstalledDevice = TempRegistry;

TEST_F(InstalledDevice, TheDeviceConfigurationFindsTheInstalledReceiver) {
  winplat::SetReportedPlatform(winplat::ReportedPlatform::Windows95);
  DEVICE_INFO* record = nullptr;
  ASSERT_EQ(SetupCreateDeviceInfo(nullptr, 0, nullptr, nullptr, &record), SETUP_OK);
  ASSERT_EQ(SetupSelectInfDriver(record, RECEIVER_INF, "CVN0001"), SETUP_OK);
  ASSERT_EQ(SetupInstallDevice(record), SETUP_OK);
  const char port[] = "COM3";
  ASSERT_EQ(CmWriteRegistryValue(record->dnDevnode, nullptr, "AttachedTo", REG_SZ, port, 4, CM_REGISTRY_SOFTWARE),
            CR_SUCCESS);
  SetupDestroyDeviceList(record);

  recvdev::DeviceConfig config(GetModuleHandleA(nullptr));
  ASSERT_TRUE(config.Load("Wireless\\0000"));
  EXPECT_STREQ(config.DeviceKey(), "Root\\Wireless\\0000");
  EXPECT_STREQ(config.DriverDesc(), "Corvane FLEX Receiver");
  EXPECT_STREQ(config.PortName(), "COM3");
  EXPECT_EQ(config.SuspendSetting(), 1u);
  EXPECT_EQ(config.AllowReset(), 1u);
  EXPECT_EQ(config.UseBinInitFile(), 0u);
  EXPECT_EQ(config.CreatePacketLog(), 0u);
  EXPECT_EQ(config.ReplayPacketLog(), 0u);
  // Another class key name finds no device.
  recvdev::DeviceConfig other(GetModuleHandleA(nullptr));
  EXPECT_FALSE(other.Load("Wireless\\0001"));
}

}  // namespace

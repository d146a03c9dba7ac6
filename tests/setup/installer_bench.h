// The installers' bench with the class registered to RXCLASS, the receiver model on a port, and
// installs run on the virtual clock.
#pragma once

#include "setup_fixture.h"

#include <winplat/clock.h>
#include <winplat/setup.h>

#include "loopback_receiver.h"

#include <string>

namespace setup_test {

class InstallerBench : public SetupBench {
 protected:
  void SetUp() override {
    m_inf = WriteInf("receiver.inf", ReceiverInf());
    Import(std::string("[") + kClassRoot + "Wireless]\n\"Installer\"=\"RXCLASS.DLL\"\n");
  }
  void TearDown() override {
    if (m_receiver_registered) rxemu::UnregisterLoopbackReceiver(kReceiverModel);
    SetupFreeClassInstallers();
  }

  // The receiver model behind "loopback:setup-receiver".
  void RegisterReceiver() {
    ASSERT_NE(rxemu::RegisterLoopbackReceiver(kReceiverModel, rxemu::ReceiverOptions{}), nullptr);
    m_receiver_registered = true;
  }

  // A setup-made record with the INF's driver selected.
  DEVICE_INFO* Record(DEVNODE node = 0) {
    DEVICE_INFO* record = nullptr;
    EXPECT_EQ(SetupCreateDeviceInfo(nullptr, node, "Wireless", nullptr, &record), SETUP_OK);
    EXPECT_EQ(SetupSelectInfDriver(record, m_inf.c_str(), nullptr), SETUP_OK) << winplat::SetupLastInfError();
    return record;
  }

  // Request 2 through setup's class installer call, on the virtual clock (detection waits).
  RETERR InstallOnVirtualTime(DEVICE_INFO* record) {
    RETERR result = 0xFFFF;
    winplat::VirtualClock clock;
    clock.Run([&] { result = SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, record); });
    return result;
  }

  static constexpr char kReceiverModel[] = "setup-receiver";
  static constexpr char kReceiverTarget[] = "loopback:setup-receiver";
  std::string m_inf;
  bool m_receiver_registered = false;
};

}  // namespace setup_test

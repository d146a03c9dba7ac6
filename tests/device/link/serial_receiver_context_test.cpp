// The serial receiver behind a device context made from the registry: the installed factory, port and power settings.

#include "interface/device_context.h"
#include "core/module_state.h"
#include "link/serial_receiver.h"

#include <recvdev/recvdev.h>
#include <winplat/clock.h>
#include <winplat/host.h>
#include <winplat/msg.h>
#include <winplat/time.h>

#include "loopback_registry.h"
#include "temp_registry.h"
#include "loopback_receiver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace recvdev;

namespace {

class SerialReceiverContextTest : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_TRUE(module_state::EnsureAttached());
    ASSERT_TRUE(module_state::Block().Map(("linkctx" + std::to_string(::getpid())).c_str()));
    m_model_name = "link-context-" + std::to_string(::getpid());
    WriteText(recvdev_test::LoopbackReceiverRegistry(m_model_name, "\"SuspendSetting\"=dword:00000001\n"));
    m_model = rxemu::RegisterLoopbackReceiver(m_model_name, rxemu::ReceiverOptions{});
    ASSERT_NE(m_model, nullptr);
  }
  void TearDown() override {
    rxemu::UnregisterLoopbackReceiver(m_model_name);
    TempRegistry::TearDown();
  }

  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  // Initialised from m_host, so it must stay declared after it.
  winplat::ScopedHost m_scoped_host{m_host};
  std::string m_model_name;
  std::shared_ptr<rxemu::ReceiverModel> m_model;
};

TEST_F(SerialReceiverContextTest, AContextDrivesTheReceiverOnItsConfiguredPort) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    HWIRELESSCTX handle = nullptr;
    ASSERT_EQ(CreateWirelessDeviceContext("Wireless\\0000", &handle), 0);
    auto* context = static_cast<DeviceContext*>(handle);
    EXPECT_NE(dynamic_cast<SerialReceiver*>(context->Device()), nullptr);
    EXPECT_EQ(context->SerialNumber(), m_model->Options().serial_number);
    Sleep(20000);
    const auto up = m_model->Counters();
    // The 124-byte default image plus 4 further bytes makes 128, so this count means that the
    // image was written once, in full.
    EXPECT_EQ(up.eeprom_writes, 128u);
    // "SuspendSetting" 1: a suspend releases the receiver.
    EXPECT_GE(winplat::DeliverPowerBroadcast(PBT_APMSUSPEND, 0), 1u);
    Sleep(5000);
    // Compared with the earlier snapshot, so releases during start-up do not matter.
    EXPECT_EQ(m_model->Counters().releases, up.releases + 1);
    EXPECT_EQ(DeleteDeviceContext(handle), 0);
  });
  EXPECT_TRUE(m_host->MessageBoxes().empty());
}

}  // namespace

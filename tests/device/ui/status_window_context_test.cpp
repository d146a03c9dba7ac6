// The status window inside an opened device context: what it shows from the configuration and the statistics, and what it asks of the device.
#include "../interface/context_test_support.h"
#include "status_ui_test_support.h"
#include "ui/advanced_stats_dialog.h"
#include "ui/receiver_status_dialog.h"

#include <flexgen/description.h>
#include <winplat/window.h>

#include <string>

using namespace recvdev;

namespace {

using status_ui_test::ItemText;
using status_ui_test::Pump;

// The fake receiver, also noting what the status window asks of it.
class ControlledDevice : public context_test::FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  // Only notes the show command and reports success, so the tests can see which one was passed on.
  DWORD ShowControls(int show_command) override {
    show_commands.push_back(show_command);
    return 0;
  }
  DWORD ResetReceiver() override {
    ++resets;
    return 0;
  }
  std::vector<int> show_commands;
  int resets = 0;
};

class StatusWindowContextTest : public context_test::ContextTest {
 protected:
  // The resource module and the device factory have to be in place before Create(), which opens
  // the context with them. The source is added afterwards, so the service counts as activated when
  // a test begins.
  void SetUp() override {
    ContextTest::SetUp();
    SetResourceModule(status_ui_test::DeviceModule());
    DeviceContext::SetSerialDeviceFactory([this](ContextServices&) -> std::unique_ptr<ReceiverDevice> {
      // The caller of the factory gets the ownership. Both members are plain pointers to the same
      // object: m_device feeds it data, m_controlled reads what was asked of it, and neither may
      // be used once the device is gone.
      auto device = std::make_unique<ControlledDevice>(m_recorder, 0);
      m_controlled = device.get();
      m_device = device.get();
      return device;
    });
    ASSERT_EQ(Create(), 0);
    Pump();
    const tagWIRELESS_SOURCE source{20, 0x11, 0x1234, 0x0042, 0x22};
    ASSERT_EQ(AddSource(m_handle, &source), 0);
    Pump();
  }
  void TearDown() override {
    ContextTest::TearDown();
    SetResourceModule(nullptr);
  }

  StatusWindow& Status() { return Context().Status(); }
  std::string StatusText(int id) { return ItemText(Status().StatusDialog().Handle(), id); }
  // `clean` messages without and `damaged` with a reception error, then the refresh tick.
  void Receive(int clean, int damaged) {
    std::string description;
    // The damaged messages come first: Receive(18, 2) marks messages 0 and 1 with err=1 and leaves
    // 2 to 19 clean. Frame numbers start again at 0 after 127, the last frame of a FLEX cycle.
    for (int i = 0; i < clean + damaged; ++i) {
      description += "frame " + std::to_string(i % 128) + "\n alpha addr=0 " + (i < damaged ? "err=1 " : "") + "\"M" +
                     std::to_string(i) + "\"\n";
    }
    m_device->Feed(flexgen::DescriptionWords(description));
    Pump();
    // Sends the refresh timer's message directly instead of waiting for the five seconds to pass.
    SendMessageA(Status().Handle(), WM_TIMER, 1, 0);
    Pump();
  }

  ControlledDevice* m_controlled = nullptr;
};

TEST_F(StatusWindowContextTest, ShowsTheReceiversNameAndSerialNumber) {
  EXPECT_EQ(StatusText(receiver_status::kDriverDesc), "Corvane FLEX Receiver");
  EXPECT_EQ(StatusText(receiver_status::kSerialNumber), std::to_string(Context().SerialNumber()));
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");
}

TEST_F(StatusWindowContextTest, ReceiverStatusCommandShowsTheDeviceControlsAndResetStatsResetsTheDevice) {
  SendMessageA(Status().Handle(), WM_COMMAND, kCommandReceiverStatus, 0);
  EXPECT_TRUE(IsWindowVisible(Status().StatusDialog().Handle()));
  // The command does two things: it shows the status dialog and passes the same kind of show
  // request on to the device, once.
  EXPECT_EQ(m_controlled->show_commands, std::vector<int>{SW_SHOWNORMAL});

  SendMessageA(Status().AdvancedDialog().Handle(), WM_COMMAND, advanced_stats::kResetStatsButton, 0);
  Pump();
  EXPECT_EQ(m_controlled->resets, 1);
}

TEST_F(StatusWindowContextTest, SignalStrengthFromDeliveredMessages) {
  // One message short of the 20 needed for a verdict, so the count already moves but the strength
  // does not.
  Receive(19, 0);
  EXPECT_EQ(StatusText(receiver_status::kSampleCount), "19");
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");

  // Retest empties the measurement: 20 new messages, 2 with reception
  // errors, are exactly the threshold.
  SendMessageA(Status().StatusDialog().Handle(), WM_COMMAND, receiver_status::kRetestButton, 0);
  Pump();
  // The 19 earlier messages must be gone. Had they stayed, the next batch would give 37 clean of
  // 39, or 94.87%, and not 90.00%.
  EXPECT_EQ(StatusText(receiver_status::kSampleCount), "0");
  Receive(18, 2);
  EXPECT_EQ(StatusText(receiver_status::kSampleCount), "20");
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "90.00%");
  EXPECT_EQ(Status().StatusDialog().LampBitmap(StatusLamp::Signal), receiver_status::kLampTick);
  EXPECT_EQ(Status().StatusFlags() & StatusFlagWeakSignal, 0u);
  EXPECT_EQ(ItemText(Status().AdvancedDialog().Handle(), advanced_stats::kPacketCounts + 1), "2");

  // One more damaged message: 18 of 21, weak; the tray icon stays.
  const std::size_t tray_calls = m_host->TrayCalls().size();
  Receive(0, 1);
  // 18 / 21 = 0.85714, shown with two decimals and below the 90% limit.
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "85.71%");
  EXPECT_EQ(StatusText(receiver_status::kSignalText), "Weak Signal");
  EXPECT_NE(Status().StatusFlags() & StatusFlagWeakSignal, 0u);
  const auto calls = m_host->TrayCalls();
  // The new weak-signal flag does cause another tray call, but it carries the same tooltip as
  // before.
  ASSERT_GT(calls.size(), tray_calls);
  EXPECT_EQ(calls.back().tip, "Receiver: OK");

  // Reset Stats zeroes the counters, so the display starts over at Analyzing.
  SendMessageA(Status().AdvancedDialog().Handle(), WM_COMMAND, advanced_stats::kResetStatsButton, 0);
  Pump();
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");
  // With no messages counted there is nothing to divide by, and the share has to read 0.00%.
  EXPECT_EQ(ItemText(Status().AdvancedDialog().Handle(), advanced_stats::kPacketShares + 1), "0.00%");
}

}  // namespace

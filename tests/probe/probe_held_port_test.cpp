// The bridge in another process while a device context here runs the receiver: reported as detected, and the running link undisturbed.
#include <loopback_receiver.h>
#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/host.h>
#include <winplat/loopback.h>
#include <winplat/registry.h>

#include "program_run.h"
#include "scratch_registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// The receiver model, with the number of times its port was opened.
class CountedReceiver : public winplat::LoopbackDevice {
 public:
  explicit CountedReceiver(std::shared_ptr<rxemu::ReceiverModel> model) : model(std::move(model)) {}
  void OnOpen(winplat::LoopbackLine& line) override {
    ++opens;
    model->OnOpen(line);
  }
  void OnClose() override { model->OnClose(); }
  void OnHostSettings(const winplat::LoopbackLineSettings& settings) override { model->OnHostSettings(settings); }
  void OnHostLines(DWORD lines) override { model->OnHostLines(lines); }
  void OnHostByte(BYTE value, DWORD errors) override { model->OnHostByte(value, errors); }
  void OnHostPurge(DWORD flags) override { model->OnHostPurge(flags); }
  void OnTimer(std::uint32_t id) override { model->OnTimer(id); }

  std::shared_ptr<rxemu::ReceiverModel> model;
  std::atomic<int> opens{0};  // written on the port's service thread
};

// The other process knows no loopback model: a port it probed itself would
// be missing (0x2000000C), so code 0 can only come from the shared block.
TEST(BridgeHeldPort, AReceiverAtWorkIsDetectedAndLosesNothing) {
  recvdev_test::ScratchRegistry registry;
  recvdev_test::TempDir temp;
  std::ifstream sample(RECEIVER_REG_PATH);
  const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  ASSERT_EQ(winplat::ImportRegistry(text, RECEIVER_REG_PATH).error, ERROR_SUCCESS);
  const std::string model_name = "bridge-held-" + std::to_string(::getpid());
  registry.Map("COM1", "loopback:" + model_name);
  rxemu::ReceiverOptions options;
  options.idle_status = true;  // a data frame every FLEX frame, as a quiet channel sends
  auto receiver = std::make_shared<CountedReceiver>(std::make_shared<rxemu::ReceiverModel>(options));
  winplat::ScopedLoopbackDevice registration(model_name, receiver);
  auto host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scoped_host(host);
  const std::string call = std::string(PROBE_CALL_PATH) + " recvdev.dll COM1";

  recvdev_test::ProgramResult during;
  recvdev_test::ProgramResult after_delete;
  rxemu::ReceiverCounters before{};
  rxemu::ReceiverCounters after{};
  int opens_before = 0;
  int opens_after = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    HWIRELESSCTX handle = nullptr;
    ASSERT_EQ(CreateWirelessDeviceContext("Wireless\\0000", &handle), 0);
    Sleep(20000);  // link up, receiver programmed, frames flowing
    before = receiver->model->Counters();
    opens_before = receiver->opens;
    during = recvdev_test::RunProgram(call, temp);
    Sleep(20000);
    after = receiver->model->Counters();
    opens_after = receiver->opens;
    EXPECT_EQ(DeleteDeviceContext(handle), 0);
    after_delete = recvdev_test::RunProgram(call, temp);
  });

  EXPECT_EQ(during.exit_code, 0) << during.err;
  EXPECT_EQ(during.out, "result 1 code 0x00000000 text (untouched)\n");
  // The link went on as if nothing had happened: the port never reopened,
  // no reset or release, every frame sent whole, none held back.
  EXPECT_EQ(opens_after, opens_before);
  EXPECT_GT(after.DataFrames(), before.DataFrames());
  EXPECT_EQ(after.data_frames_cut, 0u);
  EXPECT_EQ(after.packets_dropped, 0u);
  EXPECT_EQ(after.resets, before.resets);
  EXPECT_EQ(after.releases, before.releases);
  EXPECT_EQ(after.identifications_sent, before.identifications_sent);
  EXPECT_TRUE(host->MessageBoxes().empty());
  // Once the context is gone the bridge really probes the port.
  EXPECT_EQ(after_delete.out.rfind("result 1 code 0x2000000C", 0), 0u) << after_delete.out;
}

}  // namespace

// Counts the heap allocations of the live path, frame after frame, with the loopback backend on the virtual clock.
#include "core/module_state.h"
#include "counting_allocator.h"

#include <recvdev/recvdev.h>
#include <winplat/clock.h>
#include <winplat/host.h>
#include <winplat/time.h>

#include "loopback_receiver.h"
#include "loopback_registry.h"
#include "temp_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

class LiveAllocationTest : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    ASSERT_TRUE(module_state::EnsureAttached());
    ASSERT_TRUE(module_state::Block().Map(("liveall" + std::to_string(::getpid())).c_str()));
    m_model_name = "live-allocation-" + std::to_string(::getpid());
    WriteText(recvdev_test::LoopbackReceiverRegistry(m_model_name));
  }
  void TearDown() override {
    rxemu::UnregisterLoopbackReceiver(m_model_name);
    TempRegistry::TearDown();
  }

  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
  std::string m_model_name;
};

// Frames that reach the stack and make no message: receiver status words and words that no
// address expects. A message costs the allocations its delivery is made of (its text block and
// record); a frame costs none, through the port, the worker's waits, the stack, the status
// reports posted to the window and the virtual clock.
TEST_F(LiveAllocationTest, FramesAtTheFullRateAllocateNothing) {
  auto feed = std::make_shared<std::vector<std::uint32_t>>();
  for (int i = 0; i < 40000; ++i) feed->push_back(i % 2 == 0 ? 0x7F008014u : 0x20000000u | static_cast<std::uint32_t>(i));
  rxemu::ReceiverOptions options;
  options.feed = feed;
  options.pacing = rxemu::Pacing::PacketsPerSecond;
  options.packets_per_second = 320;
  std::shared_ptr<rxemu::ReceiverModel> model = rxemu::RegisterLoopbackReceiver(m_model_name, options);
  ASSERT_NE(model, nullptr);
  winplat::VirtualClock clock;
  clock.Run([&] {
    HWIRELESSCTX handle = nullptr;
    ASSERT_EQ(CreateWirelessDeviceContext("Wireless\\0000", &handle), 0);
    // Start-up: detection, the link, the receiver's programming, the first frames.
    Sleep(30000);
    const std::uint64_t before = model->Counters().data_frames_clean;
    ASSERT_GT(before, 0u) << "the feed has begun";
    recvdev_test::StartCounting();
    Sleep(20000);
    const long allocations = recvdev_test::StopCounting();
    const std::uint64_t frames = model->Counters().data_frames_clean - before;
    EXPECT_GT(frames, 6000u) << "20 s at 320 frames a second";
    // Not one per frame: what is left is the emulated receiver's progress line, once a second,
    // and the odd log line of the link.
    EXPECT_LE(allocations, 40) << "over " << frames << " frames";
    EXPECT_EQ(DeleteDeviceContext(handle), 0);
  });
}

}  // namespace

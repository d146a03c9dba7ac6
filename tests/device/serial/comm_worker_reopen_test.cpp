// Tests of the CommWorker's reopen after a port reset while the device is gone: waits and recovers, stops promptly, still tells a held port.
#include "serial_test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace serial_test {
namespace {

using namespace std::chrono_literals;

const Frame kData = receiver_protocol::DataFrame(0x12345678);
constexpr char kNotThere[] = "COM5 is not there; trying again";
constexpr char kStolen[] = "Comm Port stolen.  Please restart the software";

// A receiver silent at first, so that the read watchdog resets the port,
// that sends one data frame a second after each later open.
class FrameAfterOpen : public comm_test::ScriptDevice {
 public:
  void OnOpen(winplat::LoopbackLine& line) override {
    ScriptDevice::OnOpen(line);
    m_line = &line;
    if (Opens() > 1) line.SetTimer(0, 1s);
  }
  void OnTimer(std::uint32_t) override { m_line->Send(serial_test::Bytes({kData})); }

 private:
  winplat::LoopbackLine* m_line = nullptr;
};

// The device answers opens only while `present`; `absent_opens` counts the
// opens that found it gone.
class ComingAndGoingTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    model->initial_lines = MS_CTS_ON | MS_DSR_ON;
    UseFactory([this]() -> std::shared_ptr<winplat::LoopbackDevice> {
      if (present) return model;
      ++absent_opens;
      return nullptr;
    });
  }

  std::shared_ptr<FrameAfterOpen> model = std::make_shared<FrameAfterOpen>();
  std::atomic<bool> present{true};
  std::atomic<int> absent_opens{0};
};

TEST_F(ComingAndGoingTest, AnOutagePastTheReadWatchdogWaitsForTheDeviceAndTheLinkRecovers) {
  std::string held_while_gone;
  int link_starts = 0;
  std::vector<Frame> frames;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    present = false;  // the reset comes some 90 s after the start
    Sleep(100000);
    held_while_gone = module_state::Block().PortName();
    EXPECT_EQ(model->Opens(), 1);
    present = true;
    Sleep(15000);
    frames = rx->Frames();
    link_starts = rx->link_starts;
    EXPECT_EQ(rx->Stop(), 0u);
  });
  // Gone at the reset, tried again after 1, 2 and 4 s, found after 8 more: no busy loop.
  EXPECT_EQ(absent_opens, 4);
  EXPECT_EQ(model->Opens(), 2);
  EXPECT_EQ(held_while_gone, kPort) << "the block keeps naming the port during the outage";
  EXPECT_EQ(frames, std::vector<Frame>{kData}) << "frames flow again after the reopen";
  EXPECT_EQ(link_starts, 1) << "the reopen continues as after any port reset";
  std::vector<BYTE> written;
  for (const auto& b : model->Bytes()) written.push_back(b.value);
  EXPECT_EQ(written, std::vector<BYTE>(6, 0)) << "the zero frame goes out after the reopen";
  const auto lines = LogLines();
  EXPECT_EQ(CountPrefix(lines, kNotThere), 1);
  EXPECT_TRUE(Has(lines, "Attempting to reset the port"));
  EXPECT_FALSE(Has(lines, kStolen));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

TEST_F(ComingAndGoingTest, AStopWhileTheDeviceIsGoneEndsTheWorkerPromptly) {
  std::chrono::nanoseconds stop_took{};
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    present = false;
    Sleep(110000);  // in the 16 s pause after the fifth try
    ASSERT_EQ(absent_opens, 5);
    const auto before = clock.Elapsed();
    EXPECT_EQ(rx->Stop(), 0u);
    stop_took = clock.Elapsed() - before;
  });
  EXPECT_LT(stop_took, 1s);
  EXPECT_EQ(absent_opens, 5) << "no try after the stop";
  const auto lines = LogLines();
  EXPECT_TRUE(Has(lines, kNotThere));
  EXPECT_FALSE(Has(lines, "ERROR: Forced thread termination"));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

TEST_F(ComingAndGoingTest, APortAnotherProgramTookDuringTheOutageIsStolen) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    present = false;
    Sleep(95000);
    present = true;
    comm_test::Handle other(comm_test::OpenPort(kPort));
    ASSERT_TRUE(other.Valid());
    Sleep(30000);
    EXPECT_TRUE(module_state::Block().PortName().empty()) << "the worker has ended";
  });
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, kStolen);
  const auto lines = LogLines();
  EXPECT_TRUE(Has(lines, kNotThere));
  EXPECT_TRUE(Has(lines, kStolen));
}

}  // namespace
}  // namespace serial_test

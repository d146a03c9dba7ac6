// The replay device on the virtual clock: start and stop, Run and Stop, the pace, the slider, the granularity check, failures and the full queue.
#include "replay_test_support.h"

#include "ui/replay_simulator.h"
#include "core/resource_module.h"
#include "ui/simulator_dialog.h"
#include "window/window_record.h"

#include <winplat/clock.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

using replay_test::FakeReplayHost;
using replay_test::NumberedRecords;
using replay_test::Pump;
using replay_test::PumpFor;

class ReplaySimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE module = winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&recvdev::SetResourceModule));
    ASSERT_NE(module, nullptr);
    SetResourceModule(module);
    m_fake.path = m_dir.Path("replay.pkt");
  }
  void TearDown() override { SetResourceModule(nullptr); }

  // Runs `body` on a thread of a virtual-time bubble.
  void OnVirtualTime(const std::function<void()>& body) {
    // A failed ASSERT in the body leaves only the body; the checks after this call still run.
    winplat::VirtualClock clock;
    clock.Run(body);
  }

  // The log must be on disk before Start, which fails without it. Start is checked with EXPECT
  // because ASSERT cannot be used in a function that returns a value. A test that needs failing
  // reads passes its own file.
  std::unique_ptr<ReplaySimulator> StartWith(const std::vector<BYTE>& log, std::unique_ptr<DiskFile> file = nullptr) {
    replay_test::WriteFile(m_fake.path, log);
    auto replay = std::make_unique<ReplaySimulator>(std::move(file));
    replay->AttachHost(m_fake);
    EXPECT_EQ(replay->Start(), ReceiverDevice::kStarted);
    return replay;
  }

  static HWND Control(ReplaySimulator& replay, int id) { return GetDlgItem(replay.Dialog().Handle(), id); }
  static std::string Text(ReplaySimulator& replay, int id) {
    char text[64] = {};
    GetDlgItemTextA(replay.Dialog().Handle(), id, text, sizeof(text));
    return text;
  }
  static bool Enabled(ReplaySimulator& replay, int id) { return IsWindowEnabled(Control(replay, id)) != FALSE; }
  static LRESULT Slider(ReplaySimulator& replay, UINT message) {
    return SendMessageA(Control(replay, kSimPositionSlider), message, 0, 0);
  }

  // The user types a granularity and presses Run; the posted apply is handled.
  static bool PressRun(ReplaySimulator& replay, const char* granularity) {
    SetDlgItemTextA(replay.Dialog().Handle(), kSimGranularityEdit, granularity);
    const bool clicked = winplat::ClickButton(Control(replay, kSimRunButton));
    Pump();
    return clicked;
  }
  static void PressStop(ReplaySimulator& replay) {
    EXPECT_TRUE(winplat::ClickButton(Control(replay, kSimStopButton)));
    Pump();
  }

  std::vector<winplat::MessageBoxRequest> Boxes() const { return m_boxes->MessageBoxes(); }

  // Must stay above m_scoped_host, which is initialised from it; members are set up in the order
  // they are declared.
  std::shared_ptr<winplat::RecordingHost> m_boxes = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_boxes};
  replay_test::TempDir m_dir;
  FakeReplayHost m_fake;
};

TEST_F(ReplaySimulatorTest, StartCountsWholeRecordsAndShowsTheIdleDialog) {
  struct Case {
    size_t bytes;
    DWORD records;
  };
  // A record is 4 bytes and a partial one at the end is not counted: 10 bytes give 2 records with
  // 2 bytes left over, 28 give 7.
  for (const Case c : {Case{0, 0}, Case{10, 2}, Case{28, 7}}) {
    SCOPED_TRACE(c.bytes);
    // The session counts are checked for each case, so the fake starts afresh. That also clears
    // its path, which is set again.
    m_fake = FakeReplayHost{};
    m_fake.path = m_dir.Path("replay.pkt");
    OnVirtualTime([&] {
      std::vector<BYTE> log(c.bytes, 0x11);
      auto replay = StartWith(log);
      EXPECT_EQ(replay->TotalPackets(), c.records);
      EXPECT_EQ(replay->CurrentPacket(), 0u);
      EXPECT_FALSE(replay->Running());
      EXPECT_EQ(Text(*replay, kSimTotalPackets), std::to_string(c.records));
      EXPECT_EQ(Text(*replay, kSimCurrentPacket), "0");
      EXPECT_EQ(Text(*replay, kSimGranularityEdit), "1");
      EXPECT_EQ(Slider(*replay, TBM_GETRANGEMAX), static_cast<LRESULT>(c.records));
      EXPECT_TRUE(IsWindowVisible(replay->Dialog().Handle()));
      EXPECT_TRUE(Enabled(*replay, kSimRunButton));
      EXPECT_FALSE(Enabled(*replay, kSimStopButton));
      EXPECT_EQ(m_fake.sessions_started, 1);

      EXPECT_EQ(replay->Stop(), 0u);
      EXPECT_EQ(m_fake.sessions_ended, 1);
      EXPECT_EQ(replay->Handle(), nullptr);
      EXPECT_EQ(replay->Dialog().Handle(), nullptr);
      EXPECT_TRUE(winplat::TopLevelWindows(GetCurrentThreadId()).empty());
    });
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ReplaySimulatorTest, AMissingLogFailsTheStartWithItsBoxAndLeavesNothing) {
  OnVirtualTime([&] {
    auto replay = std::make_unique<ReplaySimulator>();
    replay->AttachHost(m_fake);
    EXPECT_EQ(replay->Start(), ReceiverDevice::kStartFailed);
    EXPECT_EQ(replay->Handle(), nullptr);
    EXPECT_EQ(replay->Dialog().Handle(), nullptr);
    EXPECT_TRUE(winplat::TopLevelWindows(GetCurrentThreadId()).empty());
  });
  EXPECT_EQ(m_fake.sessions_started, 0);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not open Packet Log\n" + m_fake.path + ": No such file or directory");
  EXPECT_EQ(boxes[0].caption, "Simulation Error");
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OK);
}

TEST_F(ReplaySimulatorTest, EachTickReplaysGranularityRecordsInFileOrderThenIdlesWhileRunning) {
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(7));
    ASSERT_TRUE(PressRun(*replay, "3"));
    EXPECT_TRUE(replay->Running());
    EXPECT_EQ(replay->Granularity(), 3u);
    EXPECT_FALSE(Enabled(*replay, kSimRunButton));
    EXPECT_TRUE(Enabled(*replay, kSimStopButton));
    EXPECT_FALSE(Enabled(*replay, kSimGranularityEdit));
    EXPECT_FALSE(Enabled(*replay, kSimPositionSlider));
    EXPECT_TRUE(m_fake.packets.empty()) << "nothing before the first tick";

    std::vector<size_t> per_tick;
    for (int tick = 0; tick < 5; ++tick) {
      const size_t before = m_fake.packets.size();
      PumpFor(ReplaySimulator::kTickMs);
      per_tick.push_back(m_fake.packets.size() - before);
    }
    // Seven records at three a tick: two full shares, the one record left, then ticks that find
    // nothing more.
    EXPECT_EQ(per_tick, (std::vector<size_t>{3, 3, 1, 0, 0}));
    EXPECT_EQ(replay->CurrentPacket(), 7u);
    EXPECT_EQ(Text(*replay, kSimCurrentPacket), "7");
    EXPECT_EQ(Slider(*replay, TBM_GETPOS), 7);
    EXPECT_TRUE(replay->Running()) << "the timer runs on until Stop";
    EXPECT_TRUE(Enabled(*replay, kSimStopButton));
  });
  std::vector<DWORD> expected(7);
  // The words NumberedRecords wrote, in file order; a skipped, repeated or swapped record would
  // break the match.
  std::iota(expected.begin(), expected.end(), 0xA0000000u);
  EXPECT_EQ(m_fake.Words(), expected);
}

TEST_F(ReplaySimulatorTest, ARecordsBytesAreHandedOverReversed) {
  OnVirtualTime([&] {
    // The first record 01 02 03 04 arrives as 04 03 02 01. The second arrives as 34 12 00 7F,
    // which Word() reads low byte first and so turns back into 0x7F001234. The granularity of 10
    // exceeds the 2 records, so the tick ends with the log.
    auto replay = StartWith({0x01, 0x02, 0x03, 0x04, 0x7F, 0x00, 0x12, 0x34});
    ASSERT_TRUE(PressRun(*replay, "10"));
    PumpFor(ReplaySimulator::kTickMs);
  });
  ASSERT_EQ(m_fake.packets.size(), 2u);
  EXPECT_EQ(m_fake.packets[0], (std::array<BYTE, 4>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(m_fake.Words()[1], 0x7F001234u);
}

TEST_F(ReplaySimulatorTest, AnEmptyLogRunsWithoutReplayingAnything) {
  OnVirtualTime([&] {
    auto replay = StartWith({});
    ASSERT_TRUE(PressRun(*replay, "1"));
    PumpFor(5 * ReplaySimulator::kTickMs);
    EXPECT_TRUE(replay->Running());
    EXPECT_EQ(Text(*replay, kSimCurrentPacket), "0");
  });
  EXPECT_TRUE(m_fake.packets.empty());
}

TEST_F(ReplaySimulatorTest, StopThenRunContinuesWithTheNextRecord) {
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(10));
    ASSERT_TRUE(PressRun(*replay, "4"));
    PumpFor(ReplaySimulator::kTickMs);
    PressStop(*replay);
    EXPECT_FALSE(replay->Running());
    EXPECT_TRUE(Enabled(*replay, kSimRunButton));
    EXPECT_FALSE(Enabled(*replay, kSimStopButton));
    EXPECT_TRUE(Enabled(*replay, kSimGranularityEdit));
    EXPECT_TRUE(Enabled(*replay, kSimPositionSlider));
    PumpFor(3 * ReplaySimulator::kTickMs);
    EXPECT_EQ(m_fake.packets.size(), 4u) << "no ticks while stopped";

    ASSERT_TRUE(PressRun(*replay, "4"));
    // Four records went before the stop; the two ticks here bring four and then the last two, ten
    // in all with none repeated.
    PumpFor(2 * ReplaySimulator::kTickMs);
  });
  std::vector<DWORD> expected(10);
  std::iota(expected.begin(), expected.end(), 0xA0000000u);
  EXPECT_EQ(m_fake.Words(), expected);
}

TEST_F(ReplaySimulatorTest, TheSliderShowsWhereItIsDraggedAndRunStartsThere) {
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(6));
    ASSERT_TRUE(PressRun(*replay, "6"));
    PumpFor(ReplaySimulator::kTickMs);
    PressStop(*replay);
    ASSERT_EQ(m_fake.packets.size(), 6u);

    // Dragging moves only the display.
    ASSERT_TRUE(winplat::SetTrackbarByUser(Control(*replay, kSimPositionSlider), 2));
    EXPECT_EQ(Text(*replay, kSimCurrentPacket), "2");
    // The replay's own position stays at 6 while the display shows 2. Only Run takes over the
    // slider's place, as the second drag shows: CurrentPacket is 0 as soon as Run is handled,
    // before a tick has passed.
    EXPECT_EQ(replay->CurrentPacket(), 6u);
    PumpFor(ReplaySimulator::kTickMs);
    EXPECT_EQ(m_fake.packets.size(), 6u);

    ASSERT_TRUE(winplat::SetTrackbarByUser(Control(*replay, kSimPositionSlider), 0));
    EXPECT_EQ(Text(*replay, kSimCurrentPacket), "0");
    ASSERT_TRUE(PressRun(*replay, "6"));
    EXPECT_EQ(replay->CurrentPacket(), 0u);
    PumpFor(ReplaySimulator::kTickMs);
  });
  const std::vector<DWORD> words = m_fake.Words();
  ASSERT_EQ(words.size(), 12u);
  // The first run filled places 0 to 5 and the second 6 to 11, so the two halves must be equal.
  EXPECT_EQ(std::vector<DWORD>(words.begin() + 6, words.end()), std::vector<DWORD>(words.begin(), words.begin() + 6))
      << "the second run replays the log from its start";
}

TEST_F(ReplaySimulatorTest, AGranularityOutsideOneToTenThousandIsRefusedWithItsBox) {
  // Both neighbours of the range, an empty field, and 4294967296, which is 2 to the power 32 and
  // so does not fit a DWORD.
  for (const char* granularity : {"0", "10001", "", "4294967296"}) {
    SCOPED_TRACE(granularity);
    // A new recorder for each case keeps the box count from adding up; Boxes() reads whichever one
    // m_boxes holds now.
    m_boxes = std::make_shared<winplat::RecordingHost>();
    winplat::ScopedHost scoped(m_boxes);
    OnVirtualTime([&] {
      auto replay = StartWith(NumberedRecords(3));
      PressRun(*replay, granularity);
      EXPECT_FALSE(replay->Running());
      EXPECT_TRUE(Enabled(*replay, kSimRunButton));
      EXPECT_FALSE(Enabled(*replay, kSimStopButton));
      EXPECT_TRUE(Enabled(*replay, kSimGranularityEdit));
      EXPECT_EQ(replay->Dialog().RequestedRun(), RunRequest::Stop);
      // The refusal is the dialog procedure's FALSE.
      EXPECT_EQ(replay->Dialog().OnDialogMessage(WM_COMMAND, kSimRunButton, 0), FALSE);
      PumpFor(2 * ReplaySimulator::kTickMs);
    });
    EXPECT_TRUE(m_fake.packets.empty());
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Granularity must be between 1 and 10000");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OK);
  }
  // The limits themselves are taken.
  for (const char* granularity : {"1", "10000"}) {
    OnVirtualTime([&] {
      auto replay = StartWith(NumberedRecords(3));
      PressRun(*replay, granularity);
      EXPECT_TRUE(replay->Running()) << granularity;
    });
  }
}

TEST_F(ReplaySimulatorTest, ClosingTheDialogHidesItWhileTheReplayGoesOn) {
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(4));
    ASSERT_TRUE(PressRun(*replay, "2"));
    SendMessageA(replay->Dialog().Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(replay->Dialog().Handle()));
    ASSERT_NE(replay->Dialog().Handle(), nullptr);
    // Two ticks of two records finish the log while the dialog is hidden. The window still exists,
    // so its controls are kept up to date and show 4 once it is visible again.
    PumpFor(2 * ReplaySimulator::kTickMs);
    EXPECT_EQ(m_fake.packets.size(), 4u);
    EXPECT_EQ(replay->ShowControls(SW_SHOWNORMAL), 0u);
    EXPECT_TRUE(IsWindowVisible(replay->Dialog().Handle()));
    EXPECT_EQ(Text(*replay, kSimCurrentPacket), "4");
  });
}

TEST_F(ReplaySimulatorTest, AStackErrorIsReportedAndTheReplayGoesOnInANewSession) {
  // Counted from 1. The fake records a packet before it throws, so the third one still appears
  // among the words. The count then moves past 3 and the error comes only once.
  m_fake.throw_at_packet = 3;
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(8));
    ASSERT_TRUE(PressRun(*replay, "4"));
    PumpFor(ReplaySimulator::kTickMs);
    EXPECT_EQ(m_fake.packets.size(), 4u) << "the packet after the failing one follows in the same tick";
    EXPECT_TRUE(replay->Running());
    PumpFor(ReplaySimulator::kTickMs);
    EXPECT_EQ(m_fake.packets.size(), 8u) << "the timer was set again";
  });
  std::vector<DWORD> expected(8);
  std::iota(expected.begin(), expected.end(), 0xA0000000u);
  EXPECT_EQ(m_fake.Words(), expected);
  // The thrown value, which reads as -1 when signed, as the box text shows.
  EXPECT_EQ(m_fake.stack_resets, std::vector<DWORD>{0xFFFFFFFFu});
  EXPECT_EQ(m_fake.sessions_started, 2);
  // Nothing here calls Stop, so the second end comes when the replay is destroyed at the end of
  // the body. That is why the counts are checked after it.
  EXPECT_EQ(m_fake.sessions_ended, 2) << "the failed session, then the one Stop ends";
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Runtime error -1 in Zazuvadez");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].owner, nullptr);
}

TEST_F(ReplaySimulatorTest, AFileErrorStopsTheReplayWhereItStandsAndRunTriesAgain) {
  // Shared with the FailingFile through a pointer, so the test can turn failures on and off in
  // mid-replay. It is declared outside the body so that it outlives the replay.
  bool fail_reads = false;
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(6), std::make_unique<replay_test::FailingFile>(&fail_reads));
    ASSERT_TRUE(PressRun(*replay, "2"));
    PumpFor(ReplaySimulator::kTickMs);
    fail_reads = true;
    PumpFor(ReplaySimulator::kTickMs);
    EXPECT_FALSE(replay->Running());
    // The failed tick must not move the position on; otherwise the next Run would skip the records
    // that could not be read.
    EXPECT_EQ(replay->CurrentPacket(), 2u);
    EXPECT_TRUE(Enabled(*replay, kSimRunButton));
    EXPECT_FALSE(Enabled(*replay, kSimStopButton));
    EXPECT_TRUE(Enabled(*replay, kSimPositionSlider));
    PumpFor(3 * ReplaySimulator::kTickMs);
    EXPECT_EQ(m_fake.packets.size(), 2u) << "the timer was killed";

    fail_reads = false;
    ASSERT_TRUE(PressRun(*replay, "2"));
    // Two ticks of two records go from position 2 to 6.
    PumpFor(2 * ReplaySimulator::kTickMs);
    EXPECT_EQ(replay->CurrentPacket(), 6u);
  });
  std::vector<DWORD> expected(6);
  std::iota(expected.begin(), expected.end(), 0xA0000000u);
  EXPECT_EQ(m_fake.Words(), expected);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Error 30 is ERROR_READ_FAULT, the value FailingFile throws.
  EXPECT_EQ(boxes[0].text, "Could not read Packet Log (error 30)");
  EXPECT_EQ(boxes[0].caption, "Simulation Error");
}

// The client's notify window: empties the queue on each note, as the real one does.
class DrainWindow : public WindowBase {
 public:
  explicit DrainWindow(FakeReplayHost& host) : m_host(host) {}
  ~DrainWindow() override { Close(); }
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_USER) {
      // Each queued message posts a note of its own. The first one handled takes everything, and
      // the rest find an empty queue and add nothing.
      m_host.Drain();
      return 0;
    }
    return WindowBase::OnMessage(message, wparam, lparam);
  }

 private:
  FakeReplayHost& m_host;
};

TEST_F(ReplaySimulatorTest, AFullTickNeverOverflowsTheQueueAndKeepsThePace) {
  constexpr DWORD kRecords = 10000;
  m_fake.messages_per_packet = 1;
  OnVirtualTime([&] {
    // Created before the replay and so destroyed after it; the notes have a window to go to for as
    // long as packets are handed over.
    DrainWindow notify(m_fake);
    ASSERT_TRUE(notify.Create());
    m_fake.notify_window = notify.Handle();
    auto replay = StartWith(NumberedRecords(kRecords));
    ASSERT_TRUE(PressRun(*replay, "10000"));
    // One tick must bring 10000 messages through a far smaller queue, so the notes have to be
    // handled while the tick is still under way.
    PumpFor(ReplaySimulator::kTickMs);
    EXPECT_EQ(replay->CurrentPacket(), kRecords) << "the whole share within its tick";
  });
  EXPECT_EQ(m_fake.dropped, 0u);
  // Notes may still be waiting when the time is up, so messages left in the queue count as well.
  EXPECT_EQ(m_fake.delivered + m_fake.queued, kRecords);
}

TEST_F(ReplaySimulatorTest, AQueueNobodyEmptiesHoldsTheReplayBackWithoutDropping) {
  m_fake.messages_per_packet = 1;
  OnVirtualTime([&] {
    auto replay = StartWith(NumberedRecords(100));
    ASSERT_TRUE(PressRun(*replay, "100"));
    PumpFor(4 * ReplaySimulator::kTickMs);
    // No notify window is set, so the queue only grows. A packet goes only while there is room for
    // the most messages one can finish, though each finishes just one here. With a capacity of 63
    // and a most of 47, packets would go at queue counts 0 to 16, which makes 17. The further
    // ticks add nothing.
    EXPECT_EQ(replay->CurrentPacket(), ReplaySimulator::kQueueCapacity - ReplaySimulator::kMostMessagesPerPacket + 1);
    EXPECT_TRUE(replay->Running());
    // Once the client takes the messages, the next tick goes on.
    m_fake.Drain();
    PumpFor(ReplaySimulator::kTickMs);
    EXPECT_GT(replay->CurrentPacket(), ReplaySimulator::kQueueCapacity - ReplaySimulator::kMostMessagesPerPacket + 1);
  });
  EXPECT_EQ(m_fake.dropped, 0u);
}

}  // namespace

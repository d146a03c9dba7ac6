// Tests of the CommWorker on the loopback backend and the virtual clock: start and stop, transfers, stalls, watchdogs, errors.
#include "serial_test_support.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace serial_test {
namespace {

using comm_test::ScriptDevice;

// By default CTS and DSR are both on, so writes pass at once. Tests that need a write to hang pass
// MS_DSR_ON alone, which leaves CTS off.
std::shared_ptr<ScriptDevice> Receiver(DWORD lines = MS_CTS_ON | MS_DSR_ON) {
  auto model = std::make_shared<ScriptDevice>();
  model->initial_lines = lines;
  return model;
}

// The lambda holds its own copy of the bytes because it runs later, when the script reaches `at`,
// and the caller's vector may be gone by then.
void SendAt(ScriptDevice& model, std::chrono::nanoseconds at, std::vector<BYTE> bytes) {
  model.script.push_back({at, [bytes](winplat::LoopbackLine& line) { line.Send(bytes); }});
}

// Needs a worker that has started, as the message goes to its thread id. A failed ASSERT here
// returns from Post only, and the calling test runs on.
void Post(const TestReceiver& rx, UINT message, LPARAM lparam = 0) {
  ASSERT_TRUE(PostThreadMessageA(rx.ThreadId(), message, 0, lparam));
}

// Goes on the wire as 85 12 34 56 78 99. The mid-frame case below relies on these bytes, both for
// its leading fragment and for the log line it expects.
const Frame kData1 = receiver_protocol::DataFrame(0x12345678);
const Frame kData2 = receiver_protocol::DataFrame(0x0BADF00D);
const Frame kData3 = receiver_protocol::DataFrame(0x00C0FFEE);

// A counter of the worker's and the value it must have.
struct CounterIs {
  const char* name;
  // A pointer to member lets the table name a counter before any CommCounters exists. The test
  // applies it to the copy taken after Stop.
  DWORD CommCounters::*field;
  DWORD value;
};

// Bytes the receiver sends at given times, and what the worker, left to run
// for a while, must have read, written and logged. Every case's run is a
// healthy one: the link starts once, Stop ends the worker, no box, and the
// port is let go.
struct ReadCase {
  const char* name;
  // Pairs of a time on the virtual clock and the bytes sent at that time. A frame may be cut short
  // here to make a gap.
  std::vector<std::pair<std::chrono::milliseconds, std::vector<BYTE>>> sends;
  // Virtual milliseconds between Start and Stop. It must reach past the last send and past any
  // read time-out that the case counts.
  DWORD run_ms = 0;
  std::vector<Frame> frames;
  std::vector<CounterIs> counters;
  // Left unset, the written bytes are not checked. An empty vector is different: it demands that
  // nothing was written.
  std::optional<std::vector<BYTE>> written;
  std::optional<int> opens;
  std::vector<std::string> lines;
  // Lines that must not be in the log. They are looked up with the same Has as `lines`.
  std::vector<std::string> absent_lines;
  std::vector<std::pair<std::string, int>> prefix_counts;  // lines that start so
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// message instead of dumping the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Starts mid-frame, with zeros between the frames.
const std::vector<BYTE> kMidFrameStream = [] {
  // The first three bytes are the tail of kData1, as if the port had been opened halfway through a
  // frame. The whole stream is 3 + 6 + 2 + 6 + 6 + 6 = 29 bytes. It is built from kData1 to kData3
  // and so must stay below them: globals of one source file are initialized in the order of their
  // definition.
  std::vector<BYTE> stream = {0x56, 0x78, 0x99};
  for (const auto& part : {Bytes({kData1}), std::vector<BYTE>{0, 0}, Bytes({kData2}), std::vector<BYTE>(6, 0),
                           Bytes({kData3})}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  return stream;
}();

class WorkerReadTest : public WorkerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(WorkerReadTest, ReadsWritesAndLogsWhatItsCaseExpects) {
  const ReadCase& c = GetParam();
  auto model = Receiver();
  // The script is filled and the model put in use before Start, so the worker meets the complete
  // schedule from its first read on.
  for (const auto& [at, bytes] : c.sends) SendAt(*model, at, bytes);
  UseModel(model);
  // Declared outside the lambda because the receiver dies at the lambda's end, while the
  // comparisons come after Run.
  CommCounters counters;
  std::vector<Frame> frames;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    // A failed ASSERT leaves only the lambda. The checks after Run then still execute, on empty
    // counters and frames, and fail as well.
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(c.run_ms);
    EXPECT_EQ(rx->Stop(), 0u);
    // Copied after Stop, when the worker has ended and can no longer change the counters or add
    // frames.
    counters = rx->Counters();
    frames = rx->Frames();
    EXPECT_EQ(rx->link_starts, 1);
    EXPECT_EQ(rx->close_port_calls, 1);
  });
  EXPECT_EQ(frames, c.frames);
  // The dot binds tighter than `.*`, so this reads as counters.*(counter.field). The name is
  // streamed because a member pointer says nothing useful in a failure message.
  for (const CounterIs& counter : c.counters) EXPECT_EQ(counters.*counter.field, counter.value) << counter.name;
  if (c.written) {
    std::vector<BYTE> written;
    for (const auto& b : model->Bytes()) written.push_back(b.value);
    EXPECT_EQ(written, *c.written);
  }
  if (c.opens) {
    EXPECT_EQ(model->Opens(), *c.opens);
  }
  const auto lines = LogLines();
  for (const std::string& text : c.lines) EXPECT_TRUE(Has(lines, text)) << text;
  for (const std::string& text : c.absent_lines) EXPECT_FALSE(Has(lines, text)) << text;
  // An expected count of 0 is a real check too: it demands that no line starts with the prefix.
  for (const auto& [prefix, count] : c.prefix_counts) EXPECT_EQ(CountPrefix(lines, prefix), count) << prefix;
  EXPECT_TRUE(Boxes().empty());
  // The shared block names the port while a worker holds it. An empty name after Stop shows that
  // the port was let go.
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

// First case: the first read takes 56 78 99 85 12 34, three bytes are dropped, and the 2 and 6
// zeros between frames count neither as discards nor as lost sync. Second: three of six bytes
// arrive, so the worker writes the zero frame and a link reset, 6 + 6 = 12 bytes. Third: the frame
// at 1 s is followed by 60-second reads that end empty, and a fourth would end at 241 s, past the
// 200 s run. Case names become test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Reads, WorkerReadTest,
    ::testing::Values(
        ReadCase{.name = "FindsFramesInAStreamThatStartsMidFrameWithZerosBetween",
                 .sends = {{100ms, kMidFrameStream}},
                 .run_ms = 5000,
                 .frames = {kData1, kData2, kData3},
                 .counters = {{"good_frames", &CommCounters::good_frames, 3},
                              {"sync_losses", &CommCounters::sync_losses, 1},
                              {"bytes_read", &CommCounters::bytes_read, static_cast<DWORD>(kMidFrameStream.size())},
                              {"incomplete_reads", &CommCounters::incomplete_reads, 0}},
                 .lines = {"WARNING: Lost read sync on 56 78 99 85 12 34", "Discarded 3 bytes to resync",
                           "Comm:  Read " + std::to_string(kMidFrameStream.size()) + "   Written 0   Device Err 0",
                           "Comm:  Overruns 0   Parity 0   Frame Err 0",
                           "Comm:  Sync Losses 1, Inc Reads 0, Zero Reads 0"},
                 .absent_lines = {"ERROR: Premature thread termination"},
                 .prefix_counts = {{"WARNING: Lost read sync", 1}, {"Discarded", 1}}},
        ReadCase{.name = "AGapInsideAFrameDropsThePartAndSendsTheResetPair",
                 .sends = {{100ms, Bytes({kData1})},
                           {200ms, {0x85, 0x01, 0x02}},  // then nothing: the 80 ms gap ends the read
                           {1000ms, Bytes({kData2})}},
                 .run_ms = 3000,
                 .frames = {kData1, kData2},
                 .counters = {{"incomplete_reads", &CommCounters::incomplete_reads, 1},
                              {"bytes_written", &CommCounters::bytes_written, 12}},
                 .written = Bytes({receiver_protocol::kZeroFrame,
                                   receiver_protocol::BuildFrame(receiver_protocol::CmdResetLink)}),
                 .lines = {"WARNING: Only 3 bytes read after requesting 6.  Data = 85 01 02"}},
        ReadCase{.name = "SilenceAfterTheFirstFrameIsCountedInZeroReadsWithOneWarning",
                 .sends = {{1000ms, Bytes({kData1})}},
                 .run_ms = 200000,  // reads end empty at 61, 121 and 181 s
                 .frames = {kData1},
                 .counters = {{"zero_reads", &CommCounters::zero_reads, 3}},
                 .opens = 1,
                 .lines = {"Comm:  Sync Losses 0, Inc Reads 0, Zero Reads 3"},
                 .prefix_counts = {{"WARNING: Timed out waiting for Inbound data", 1},
                                   {"ERROR: Watchdog", 0},
                                   {"WARNING: Zero read with bytes in queue", 0}}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Three frames are queued, at 2 s, 45 s and 47 s. The first is lost to the write time-out while
// CTS is off, and the other two go out after CTS is back.
TEST_F(WorkerTest, AWriteHeldByCtsFor30SecondsIsDroppedWithOneWarning) {
  auto model = Receiver(MS_DSR_ON);
  // The first frame read sets the time-outs that bound writes to 30 s.
  SendAt(*model, 1s, Bytes({kData1}));
  // The 40 s lie between the end of the held write at 32 s and the next frame at 45 s, so the CTS
  // change meets no write in progress.
  model->script.push_back({40s, [](winplat::LoopbackLine& line) { line.SetModemLines(MS_CTS_ON | MS_DSR_ON); }});
  UseModel(model);
  CommCounters counters;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    // Lets the frame sent at 1 s be read first. Without the time-outs it sets, the write would
    // stay pending instead of ending after 30 s.
    Sleep(2000);
    Post(*rx, kMsgQueueFrames, 1);
    Sleep(43000);  // the write ends at 32 s; CTS is back at 40 s
    Post(*rx, kMsgQueueFrames, 1);
    Sleep(2000);
    // A second good write after the time-out. It shows that "resumed" is logged once for the
    // recovery and not again for each later write.
    Post(*rx, kMsgQueueFrames, 1);
    Sleep(2000);
    rx->Stop();
    counters = rx->Counters();
  });
  // Two frames of 6 bytes. The dropped first frame adds nothing to the counter and never reaches
  // the line.
  EXPECT_EQ(counters.bytes_written, 12u);
  EXPECT_EQ(model->Bytes().size(), 12u);
  const auto lines = LogLines();
  const auto warning = std::find(lines.begin(), lines.end(), "WARNING: Timed out waiting for Outbound data to transfer");
  ASSERT_NE(warning, lines.end());
  // The dump: queued at 2 s, ended by the 30-second write time-out, no
  // full write since the loop started; the write event set, the read's clear.
  ASSERT_GE(lines.end() - warning, 7);
  // The range starts after the warning and spans six lines. The last packet was queued at 2 s and
  // the dump is made at 32 s, hence 30000 ms, while the transfer times still count from the start,
  // hence 32000 ms. "Resumed" has to follow the dump directly, so nothing else may be logged
  // between the time-out and the write at 45 s.
  EXPECT_EQ(std::vector<std::string>(warning + 1, warning + 7), (std::vector<std::string>{
                                                                   "Comm State: 00000000   InQ: 0   OutQ: 0",
                                                                   "Write In Progress: 1   Write Buff Count: 0",
                                                                   "Last Packet Queued 30000ms 00 00 00 00 00 00",
                                                                   "Last Out Pkt Xfer 32000ms  32000ms  32000ms",
                                                                   "Write Event status 0  Read Event status 258",
                                                                   "Outbound data transfer resumed",
                                                               }));
  EXPECT_EQ(CountPrefix(lines, "WARNING: Timed out waiting for Outbound"), 1);
  EXPECT_EQ(CountPrefix(lines, "Outbound data transfer resumed"), 1);
  EXPECT_EQ(CountPrefix(lines, "ERROR: Watchdog"), 0);
  // CTS coming back completes the comm event wait without a word.
  EXPECT_EQ(CountPrefix(lines, "WARNING: No "), 0);
  EXPECT_TRUE(Boxes().empty());
}

// The limit counts the frames that wait, not the one being written: 1 in the write plus 170
// waiting is still accepted, and one more ends the worker with error 22.
TEST_F(WorkerTest, The171stFrameQueuedBehindAWriteIsFatal) {
  UseModel(Receiver(MS_DSR_ON));  // CTS off: the first write never ends
  std::vector<std::string> boxes_after_170;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Post(*rx, kMsgQueueFrames, 1);
    // The lparam is the number of frames to queue, so this single message fills the queue to its
    // limit behind the hanging write.
    Post(*rx, kMsgQueueFrames, 170);
    Sleep(1000);
    // The texts are copied at this moment because a look at Boxes() after the run would also show
    // the box raised by the next frame.
    for (const auto& box : Boxes()) boxes_after_170.push_back(box.text);
    Post(*rx, kMsgQueueFrames, 1);
    Sleep(1000);
    rx->Stop();
    // The worker has already ended by itself when Stop is called. The port must still have been
    // closed exactly once, not a second time by Stop.
    EXPECT_EQ(rx->close_port_calls, 1);
  });
  EXPECT_TRUE(boxes_after_170.empty());
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Fatal Serial Device Error 22.  Please restart");
  EXPECT_EQ(boxes[0].caption, module_state::BaseName());
  EXPECT_NE(boxes[0].type & MB_SYSTEMMODAL, 0u);
  const auto lines = LogLines();
  EXPECT_TRUE(Has(lines, "Fatal Serial Device Error 22.  Please restart"));
  // This line marks a worker that ended before it was told to. The first read case checks that an
  // ordinary run does not log it.
  EXPECT_TRUE(Has(lines, "ERROR: Premature thread termination"));
  EXPECT_TRUE(Has(lines, "Comm:  Sync Losses 0, Inc Reads 0, Zero Reads 0"));
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

TEST_F(WorkerTest, AWriteThatNeverSignalsIsResetByTheWriteWatchdogAndQueuedFramesSurvive) {
  // Before the first frame is read no time-out bounds a write, so with CTS
  // off the first write never ends; CTS comes at 70 s, after the reset.
  auto model = Receiver(MS_DSR_ON);
  // The write starts at 1 s and the watchdog acts after 61 s, at about 62 s. CTS at 70 s therefore
  // finds the port already opened again, with the zero frame and the queued frames waiting for it.
  model->script.push_back({70s, [](winplat::LoopbackLine& line) { line.SetModemLines(MS_CTS_ON | MS_DSR_ON); }});
  UseModel(model);
  CommCounters counters;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(1000);
    Post(*rx, kMsgQueueFrames, 1);  // the write that hangs
    Post(*rx, kMsgQueueFrames, 2);  // queued behind it
    // Brings the run to 75 s: five seconds after CTS returns, which is time to send, and still
    // short of the 90 seconds of silence that would set off the read watchdog.
    Sleep(74000);
    rx->Stop();
    counters = rx->Counters();
  });
  // One opening by Start and one by the reset.
  EXPECT_EQ(model->Opens(), 2);
  // The hung frame went with the old port; the zero frame of the reset and
  // the two queued frames went out once CTS came.
  EXPECT_EQ(model->Bytes().size(), 18u);
  // Three frames of 6 bytes: the zero frame and the two that were queued. The hung frame is not
  // counted as written.
  EXPECT_EQ(counters.bytes_written, 18u);
  const auto lines = LogLines();
  EXPECT_TRUE(Has(lines, "ERROR: Watchdog detects WriteFile did not signal in over 61000ms"));
  EXPECT_EQ(CountPrefix(lines, "ERROR: Watchdog"), 1);
  EXPECT_TRUE(Has(lines, "Attempting to reset the port"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(WorkerTest, AReceiverSilentFromTheStartIsResetByTheReadWatchdogAfter90Seconds) {
  auto model = Receiver();
  UseModel(model);
  std::string held_during_reset;
  int link_starts = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    // One second short of the 90-second limit the first opening must still be in use. The next six
    // seconds carry the run past the reset, to 95 s.
    Sleep(89000);
    EXPECT_EQ(model->Opens(), 1);
    Sleep(6000);
    // Has to be read before Stop, which empties the name. It shows that the port is named in the
    // block again once the reset has opened it anew.
    held_during_reset = module_state::Block().PortName();
    rx->Stop();
    link_starts = rx->link_starts;
  });
  EXPECT_EQ(model->Opens(), 2);
  // One close belongs to the reset and one to Stop, so each opening is matched by a close.
  EXPECT_EQ(model->Closes(), 2);
  EXPECT_EQ(link_starts, 1) << "a port reset does not restart the link";
  EXPECT_EQ(held_during_reset, kPort);
  // After the reset the zero frame goes out in place of a link restart.
  std::vector<BYTE> written;
  for (const auto& b : model->Bytes()) written.push_back(b.value);
  EXPECT_EQ(written, std::vector<BYTE>(6, 0));
  const auto lines = LogLines();
  const std::string prefix = "ERROR: Watchdog detects ReadFile did not signal in over ";
  ASSERT_EQ(CountPrefix(lines, prefix), 1);
  // The dereference needs the ASSERT above it: with exactly one matching line, find_if cannot
  // return end().
  const auto line = *std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  // Parsing starts right behind the prefix, and strtoul stops at the "ms" that follows the digits.
  const unsigned long ms = std::strtoul(line.c_str() + prefix.size(), nullptr, 10);
  // The reported time must lie above the 90-second limit, but by no more than one second.
  EXPECT_GT(ms, 90000u);
  EXPECT_LE(ms, 91000u);
  EXPECT_EQ(line.substr(line.size() - 2), "ms");
  EXPECT_TRUE(Has(lines, "Attempting to reset the port"));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

TEST_F(WorkerTest, APortHeldByAnotherProgramFailsTheStartWithTheStolenBox) {
  UseModel(Receiver());
  DWORD start_result = 0;
  DWORD holder_error = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    // Owns the port until the lambda ends. It is declared before the receiver, so it is released
    // after it and the port stays taken for the whole of Start.
    comm_test::Handle other(comm_test::OpenPort(kPort));
    ASSERT_TRUE(other.Valid());
    HANDLE second = comm_test::OpenPort(kPort);
    // Read directly after the failed open, before another call can replace the thread's last
    // error.
    holder_error = GetLastError();
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    auto rx = MakeReceiver();
    start_result = rx->Start();
  });
  EXPECT_EQ(holder_error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(start_result, ReceiverDevice::kStartFailed);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Comm Port stolen.  Please restart the software");
  EXPECT_NE(boxes[0].type & MB_SYSTEMMODAL, 0u);
  EXPECT_TRUE(Has(LogLines(), "Comm Port stolen.  Please restart the software"));
  // The port is in use, but not by this worker, so a failed start must leave no name in the shared
  // block.
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

// Three ways to fail: the receiver is not identified, the port opens but cannot be configured, or
// the port cannot be opened. Start hands the identify result back unchanged and shows no box for
// it, while the other two give kStartFailed with a box each.
TEST_F(WorkerTest, StartFailsWhenTheWorkerEndsBeforeItIsReady) {
  struct Case {
    const char* name;
    bool register_model;
    bool configure_ok;
    // Zero lets the start go on. Another value ends it and becomes the result of Start.
    DWORD identify_result;
    DWORD expected;
    const char* box;  // null: none
  };
  const Case cases[] = {
      {"receiver not found", true, true, ReceiverDevice::kNotFound, ReceiverDevice::kNotFound, nullptr},
      {"port not configurable", true, false, 0, ReceiverDevice::kStartFailed,
       "Fatal Serial Device Error 39.  Please restart"},
      {"no such port", false, true, 0, ReceiverDevice::kStartFailed, "Comm Port stolen.  Please restart the software"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each round, so that the box of one case is not counted in the next. The
    // boxes are read from this host further down for the same reason.
    auto host = std::make_shared<winplat::RecordingHost>();
    winplat::ScopedHost scoped(host);
    if (c.register_model) {
      UseModel(Receiver());
    } else {
      // Drops the model left from the round before, so that this case finds no device behind the
      // port name.
      m_model.reset();
    }
    DWORD result = 0;
    winplat::VirtualClock clock;
    clock.Run([&] {
      auto rx = MakeReceiver();
      rx->configure_ok = c.configure_ok;
      rx->identify_result = c.identify_result;
      result = rx->Start();
      // A failed identification leaves the thread id at 0. In the other two cases a worker did
      // start, and its id remains although it has ended.
      EXPECT_EQ(rx->ThreadId() != 0, c.identify_result == 0);
      // Only a port that was opened has to be closed. That happens in the configuration case
      // alone: in the first case there is no worker, and in the third the open itself fails.
      EXPECT_EQ(rx->close_port_calls, c.configure_ok ? 0 : 1);
    });
    EXPECT_EQ(result, c.expected);
    const auto boxes = host->MessageBoxes();
    if (c.box == nullptr) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.box);
    }
    EXPECT_TRUE(module_state::Block().PortName().empty());
  }
}

TEST_F(WorkerTest, AWorkerThatDoesNotQuitIsTerminatedAfterTenSeconds) {
  auto model = Receiver();
  SendAt(*model, 1s, Bytes({kData1}));
  UseModel(model);
  std::chrono::nanoseconds stop_took{};
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    // Makes the worker block while it handles a frame, so it cannot get back to its loop to notice
    // the request to quit.
    rx->block_on_frame = true;
    ASSERT_EQ(rx->Start(), 0u);
    // The frame comes at 1 s, so by 2 s the worker is blocked. An earlier Stop could find it still
    // able to quit normally.
    Sleep(2000);
    const auto before = clock.Elapsed();
    // Stop reports 0 after a forced termination as well. Only the log tells the two endings apart.
    EXPECT_EQ(rx->Stop(), 0u);
    stop_took = clock.Elapsed() - before;
    EXPECT_EQ(rx->frame_count, 1u);
  });
  // An exact comparison works because the virtual clock moves by the waits alone, not by the time
  // the code takes to run.
  EXPECT_EQ(stop_took, 10s);
  EXPECT_EQ(model->Closes(), 1) << "the terminated worker's unwind closes the port";
  const auto lines = LogLines();
  EXPECT_TRUE(Has(lines, "ERROR: Forced thread termination"));
  // The single frame of 6 bytes. The closing statistics are logged even though the worker did not
  // end by itself.
  EXPECT_TRUE(Has(lines, "Comm:  Read 6   Written 0   Device Err 0"));
  // The unwinding of a terminated worker must not be taken for an exception that escaped from its
  // code.
  EXPECT_FALSE(Has(lines, "Unhandled Thread exception"));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(module_state::Block().PortName().empty());
}

TEST_F(WorkerTest, LineErrorsAreLoggedAndCountedAndTxFullIsFatal) {
  auto model = Receiver();
  // Two error bits in one event give one log line but raise two counters.
  model->script.push_back({1s, [](winplat::LoopbackLine& line) { line.InjectErrors(CE_FRAME | CE_OVERRUN); }});
  UseModel(model);
  CommCounters counters;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(2000);
    // CE_TXFULL has to be last, because it is fatal and ends the worker. An error posted after it
    // would not be reported.
    for (DWORD bits : {CE_RXOVER, CE_RXPARITY, CE_BREAK, CE_TXFULL}) Post(*rx, kMsgReportErrors, bits);
    Sleep(1000);
    rx->Stop();
    counters = rx->Counters();
  });
  EXPECT_EQ(counters.framing_errors, 1u);
  EXPECT_EQ(counters.overruns, 1u);
  EXPECT_EQ(counters.parity_errors, 1u);
  // A receive queue overflow has its own counter and is not added to the overruns, which stay at
  // 1.
  EXPECT_EQ(counters.rx_overflows, 1u);
  const auto lines = LogLines();
  std::vector<std::string> reports;
  for (const auto& line : lines) {
    // With a start position of 0, rfind matches only at the beginning of the line, so this is a
    // prefix test.
    if (line.rfind("Comm Error Detected", 0) == 0) reports.push_back(line);
  }
  // The codes are decimal sums of the bits: CE_FRAME 8 plus CE_OVERRUN 2 gives 10. A break, 16, is
  // logged without a text. The injected pair comes first, at 1 s, followed by the posted errors in
  // the order of posting.
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "Comm Error Detected code 10:  Overrun Err Framing Err",
                         "Comm Error Detected code 1:  RX Queue Overflow",
                         "Comm Error Detected code 4:  Parity Err",
                         "Comm Error Detected code 16:",
                         "Comm Error Detected code 256:  TX Queue full",
                     }));
  EXPECT_TRUE(Has(lines, "Fatal Serial Device Error 28.  Please restart"));
  EXPECT_TRUE(Has(lines, "Comm:  Overruns 1   Parity 1   Frame Err 1"));
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Fatal Serial Device Error 28.  Please restart");
}

// What the port says of its device goes to the log: at once with the line
// change that comes with it, else at the next one-second tick.
TEST_F(WorkerTest, ThePortsNotesAreLoggedWithTheLineChangeOrAtTheNextTick) {
  auto model = Receiver();
  // The note is added before the lines change, so it is already there when the change wakes the
  // worker.
  model->script.push_back({2s, [](winplat::LoopbackLine& line) {
                             line.AddNote("the device has gone away");
                             line.SetModemLines(0);
                           }});
  // No line change comes with this note and the time lies between two ticks, so only the tick can
  // bring it to the log.
  model->script.push_back({5500ms, [](winplat::LoopbackLine& line) { line.AddNote("the device is back"); }});
  UseModel(model);
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(8000);
    rx->Stop();
  });
  const auto lines = LogLines();
  const auto gone = std::find(lines.begin(), lines.end(), "the device has gone away");
  const auto back = std::find(lines.begin(), lines.end(), "the device is back");
  ASSERT_NE(gone, lines.end());
  ASSERT_NE(back, lines.end());
  EXPECT_LT(gone, back);
  // Several ticks pass before the run ends at 8 s. A note must be logged by one of them and not
  // repeated by the later ones.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "the device is back"), 1);
  EXPECT_FALSE(Has(lines, "WARNING: No event flag set in ProcessCommEvent"));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(WorkerTest, ThreadMessagesReachTheirHandlersAndOddWordsAreDropped) {
  UseModel(Receiver());
  struct Counting : TestReceiver {
    using TestReceiver::TestReceiver;
    void OnEscape() override { ++escapes; }
    void OnResetRequest() override { ++resets; }
    void OnThreadMessage(const MSG& message) override {
      // Other thread messages pass through here too, so only the two kinds of word are recorded.
      // The base class still gets each message and keeps its own handling.
      if (message.message == WorkerMsgAddressWord || message.message == WorkerMsgType3Word) {
        words.push_back({message.message, static_cast<DWORD>(message.lParam)});
      }
      TestReceiver::OnThreadMessage(message);
    }
    int escapes = 0;
    int resets = 0;
    std::vector<std::pair<UINT, DWORD>> words;
  };
  std::vector<std::pair<UINT, DWORD>> words;
  int escapes = 0;
  int resets = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    Counting rx(kPort);
    // A derived receiver is built by hand here instead of by MakeReceiver, so the context has to
    // be attached before Start.
    rx.Attach(m_context);
    const DWORD before_start[] = {0x80000001u};
    // The size is in bytes, so 4 is one word. It must not turn up later either: the expected list
    // holds 0x80000001 once, from the second call.
    rx.SendWords(before_start, 4);  // no worker yet: nothing to post to
    ASSERT_EQ(rx.Start(), 0u);
    const DWORD sent[] = {0x80000001u, 0x03000002u, 0x90000003u, 0x8F000004u, 0x7F000005u, 0x03000006u};
    // 22 bytes are five whole words and two bytes over, so 0x03000006 is left out. Of the five,
    // top bytes 0x80 and 0x8F go out as address words and 0x03 as a type 3 word, while 0x90 and
    // 0x7F are dropped.
    rx.SendWords(sent, 22);  // the last, partial word is not read
    rx.Escape();
    rx.ResetReceiver();
    // Gives the worker time to take the posted messages from its queue before Stop ends it.
    Sleep(100);
    rx.Stop();
    words = rx.words;
    escapes = rx.escapes;
    resets = rx.resets;
  });
  EXPECT_EQ(words, (std::vector<std::pair<UINT, DWORD>>{{WorkerMsgAddressWord, 0x80000001u},
                                                        {WorkerMsgType3Word, 0x03000002u},
                                                        {WorkerMsgAddressWord, 0x8F000004u}}));
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(resets, 1);
}

TEST_F(WorkerTest, SoftwareTimersFireOnTheOneSecondTickUntilRemoved) {
  UseModel(Receiver());
  struct Timed : TestReceiver {
    using TestReceiver::TestReceiver;
    // Replaces the link start, so the timers are added when the worker starts its link. Timer 5
    // stays on and timer 6 is meant to fire once.
    void StartLink() override {
      Timers().Add(5, 2000);
      Timers().Add(6, 1000);
    }
    void OnTimer(DWORD id) override {
      fired.push_back({id, GetTickCount()});
      // The removal happens while the timer is being served, so the timer list must bear a change
      // made from inside a handler.
      if (id == 6) Timers().Remove(6);  // a handler may remove its own timer
    }
    std::vector<std::pair<DWORD, DWORD>> fired;
  };
  std::vector<std::pair<DWORD, DWORD>> fired;
  winplat::VirtualClock clock;
  clock.Run([&] {
    Timed rx(kPort);
    rx.Attach(m_context);
    ASSERT_EQ(rx.Start(), 0u);
    // Timer 6 fires at about 1 s and timer 5 at about 2, 4 and 6 s, which makes four entries. The
    // extra half second keeps Stop clear of the last one.
    Sleep(6500);
    rx.Stop();
    fired = rx.fired;
  });
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0].first, 6u);
  EXPECT_EQ(fired[1].first, 5u);
  // Timers are looked at once a second, so a firing can come up to a second late but not early.
  EXPECT_GE(fired[1].second, 2000u);
  EXPECT_LT(fired[1].second, 3000u);
  for (std::size_t i = 2; i < fired.size(); ++i) {
    EXPECT_EQ(fired[i].first, 5u);
    // Later firings are exactly one period apart: 2000 ms is a whole number of ticks, so the first
    // delay does not grow.
    EXPECT_EQ(fired[i].second - fired[i - 1].second, 2000u);
  }
}

TEST_F(WorkerTest, PowerBroadcastsReachThePowerEventOnTheWorkerThreadWhileItRuns) {
  UseModel(Receiver());
  struct Powered : TestReceiver {
    using TestReceiver::TestReceiver;
    LRESULT OnPowerEvent(WPARAM event, LPARAM data) override {
      // Records the calling thread, to show that the event is handled on the worker and not on the
      // thread that broadcasts.
      seen.push_back({event, data, GetCurrentThreadId()});
      return 0;
    }
    struct Seen {
      WPARAM event;
      LPARAM data;
      DWORD thread;
    };
    std::vector<Seen> seen;
  };
  std::vector<Powered::Seen> seen;
  DWORD worker = 0;
  // Starts at 1 so that the 0 expected at the end can only come from the broadcast after Stop.
  std::size_t reached_after_stop = 1;
  winplat::VirtualClock clock;
  clock.Run([&] {
    Powered rx(kPort);
    rx.Attach(m_context);
    ASSERT_EQ(rx.Start(), 0u);
    worker = rx.ThreadId();
    // The result is the number of receivers reached: 1 while the worker has its window.
    EXPECT_EQ(winplat::DeliverPowerBroadcast(PBT_APMSUSPEND, 7), 1u);
    Sleep(100);
    rx.Stop();
    // The worker destroyed its window on the way out.
    reached_after_stop = winplat::DeliverPowerBroadcast(PBT_APMRESUMESUSPEND, 0);
    // Copied only after Stop, when the worker can no longer add to the list.
    seen = rx.seen;
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, PBT_APMSUSPEND);
  EXPECT_EQ(seen[0].data, 7);
  EXPECT_EQ(seen[0].thread, worker);
  EXPECT_EQ(reached_after_stop, 0u);
}

}  // namespace
}  // namespace serial_test

namespace serial_test {
namespace {

// The same engine on a real serial port, when the environment names one
// (RECVDEV_TEST_TTY=/dev/ttyUSB0; nothing needs to be attached): the worker
// opens and configures it, holds it against a second opener and names it in
// the shared block while it runs, and lets it go at Stop. Real time: a tty
// cannot be opened from inside a virtual-clock bubble.
TEST_F(WorkerTest, RunsOnARealTtyWhenOneIsNamed) {
  const char* path = std::getenv("RECVDEV_TEST_TTY");
  // Without the variable the test is reported as skipped, so machines without a serial port still
  // pass.
  if (path == nullptr) GTEST_SKIP() << "set RECVDEV_TEST_TTY to a serial device (e.g. /dev/ttyUSB0) to run this";
  // Puts the real device behind the usual port name, so the rest of the test can open and compare
  // kPort as the other tests do.
  m_registry.Map(kPort, path);
  auto rx = MakeReceiver();
  ASSERT_EQ(rx->Start(), ReceiverDevice::kStarted) << GetLastError();
  HANDLE second = comm_test::OpenPort(kPort);
  // Saved before the EXPECT macros run, since they could make calls that change the last error.
  const DWORD second_error = GetLastError();
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(second_error, ERROR_ACCESS_DENIED);
  // Checked while the worker still runs. After Stop the same name has to be gone.
  EXPECT_EQ(module_state::Block().PortName(), kPort);
  EXPECT_EQ(rx->Stop(), 0u);
  EXPECT_TRUE(module_state::Block().PortName().empty());
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace serial_test

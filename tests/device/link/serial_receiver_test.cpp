// End-to-end tests of the SerialReceiver with the receiver emulator on a loopback port and the virtual clock.

#include "link/serial_receiver.h"

#include "interface/device_context.h"
#include "core/module_state.h"
#include "link/receiver_protocol.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/host.h>
#include <winplat/msg.h>
#include <winplat/time.h>

#include "comm_test_support.h"
#include "log_lines.h"
#include "loopback_receiver.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace recvdev;

namespace {

using namespace std::chrono_literals;
namespace rp = receiver_protocol;

// The real receiver with its settings chosen by the test.
class TestSerialReceiver : public SerialReceiver {
 public:
  explicit TestSerialReceiver(std::string port) : SerialReceiver(std::move(port)) {}
  // Stops while this class's overrides and atomics still exist; by the time the base destructor
  // runs, virtual calls no longer reach them. After an ASSERT that leaves a test early this is the
  // only Stop, and otherwise it is a second one, so Stop has to tolerate being repeated.
  ~TestSerialReceiver() override { Stop(); }

  // The settings are atomic because a test may change them while the receiver is running, as the
  // reset test does with allow_reset. All start at 0, and a test sets just those it needs.
  std::atomic<DWORD> allow_reset{0};
  std::atomic<DWORD> suspend_setting{0};
  std::atomic<DWORD> use_init_file{0};

 protected:
  DWORD AllowResetSetting() const override { return allow_reset; }
  DWORD SuspendSetting() const override { return suspend_setting; }
  DWORD UseBinInitFile() const override { return use_init_file; }
};

// A bare device context with its log in a scratch directory, COM5 mapped to
// an emulated receiver, and a recording desktop.
class SerialReceiverTest : public ::testing::Test {
 protected:
  static constexpr char kPort[] = "COM5";

  void SetUp() override {
    ASSERT_TRUE(module_state::EnsureAttached());
    // Test processes run side by side; each gets a shared block of its own.
    ASSERT_TRUE(module_state::Block().Map(("linktest" + std::to_string(::getpid())).c_str()));
    m_model_name = "link-test-" + std::to_string(::getpid());
    m_registry.Map(kPort, "loopback:" + m_model_name);
    ASSERT_TRUE(m_context.Log().Open(m_dir.Path("recvdev.log").c_str(), 400, 8000));
  }
  void TearDown() override {
    // m_model is null when a test never called UseReceiver or the registration failed, and then
    // there is nothing to unregister.
    if (m_model) rxemu::UnregisterLoopbackReceiver(m_model_name);
  }

  // Has to come before Start, since the port mapped in SetUp only names the model. The ASSERT
  // leaves this helper and not the calling test.
  void UseReceiver(const rxemu::ReceiverOptions& options) {
    m_model = rxemu::RegisterLoopbackReceiver(m_model_name, options);
    ASSERT_NE(m_model, nullptr);
  }

  // Attaches the receiver to the fixture's context before Start, so that its log lines and serial
  // number end up where the tests look. The tests call this inside the clock's Run, so the
  // receiver is also destroyed there, under virtual time.
  std::unique_ptr<TestSerialReceiver> MakeReceiver() {
    auto receiver = std::make_unique<TestSerialReceiver>(kPort);
    receiver->Attach(m_context);
    return receiver;
  }

  // The log's texts without stamps and padding, in order; closes the log.
  std::vector<std::string> LogLines() {
    m_context.Log().Close();
    return recvdev_test::LogTexts(recvdev_test::ReadAll(m_dir.Path("recvdev.log")), DebugLog::kStampLength);
  }
  static int Count(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  static int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Index of the first line equal to `text` at or after `from`, or -1.
  static int Find(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
      if (lines[i] == text) return i;
    }
    return -1;
  }

  std::vector<winplat::MessageBoxRequest> Boxes() const { return m_host->MessageBoxes(); }

  recvdev_test::TempDir m_dir;
  comm_test::ScratchRegistry m_registry;
  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
  // Declared after the directory, the registry and the host, so it is destroyed before them and
  // its log file's directory outlives it.
  DeviceContext m_context;
  std::string m_model_name;
  std::shared_ptr<rxemu::ReceiverModel> m_model;
};

// Takes the expected bytes from a default-constructed EepromImage. The comparisons thus check that
// the image arrived intact at its place, not that its contents are right.
std::array<BYTE, 124> DefaultImageBytes() {
  EepromImage image;
  std::array<BYTE, 124> bytes{};
  std::copy(image.Bytes(), image.Bytes() + 124, bytes.begin());
  return bytes;
}

TEST_F(SerialReceiverTest, StartDetectsProgramsTheDefaultImageAndPolls) {
  rxemu::ReceiverOptions options;
  options.firmware_major = 1;
  options.firmware_minor = 2;
  UseReceiver(options);
  // These live outside the lambda because the receiver they are read from is gone when Run
  // returns. An ASSERT inside the lambda ends only the lambda, and the checks after Run still
  // execute; the -1 then shows that the state was never read.
  LONG final_state = -1;
  DWORD serial_number = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(60000);
    rx->Stop();
    final_state = rx->Link().State();
    serial_number = m_context.SerialNumber();
  });
  EXPECT_EQ(final_state, LinkRunning);
  // The same number appears in decimal in the log line checked below: 0x0012AB34 is 1223476.
  EXPECT_EQ(serial_number, 0x0012AB34u);
  const rxemu::ReceiverCounters counters = m_model->Counters();
  EXPECT_EQ(counters.eeprom_writes, 128u);
  EXPECT_EQ(counters.eeprom_refused, 0u);
  // Firmware 1.02 takes the new image at the link reset: no hardware reset.
  EXPECT_EQ(counters.resets, 0u);
  // One reset frame starts the link and a second follows the image write, which matches the two
  // "Link up" lines and the single drop between them.
  EXPECT_EQ(counters.Commands(rp::CmdResetLink), 2u);
  // Up by about 5 s, then one poll every 15 s.
  EXPECT_GE(counters.Commands(rp::CmdStatusRequest), 5u);
  EXPECT_LE(counters.Commands(rp::CmdStatusRequest), 6u);
  const auto eeprom = m_model->Eeprom();
  // Bytes 4 to 7 hold two big-endian pairs: 116, the offset where the image starts, and 124, its
  // length. Together with the image they account for the 128 writes, 4 + 124.
  EXPECT_EQ(eeprom[4], 0);
  EXPECT_EQ(eeprom[5], 116);
  EXPECT_EQ(eeprom[6], 0);
  EXPECT_EQ(eeprom[7], 124);
  const auto image = DefaultImageBytes();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin() + 116));

  const auto lines = LogLines();
  const int driver = Find(lines, "Driver recvdev version 1.0.2.7");
  const int detected = Find(lines, "Device Detected on port COM5,  Serial Number 1223476");
  const int version = Find(lines, "Serial Device Firmware Version 1.02");
  const int up = Find(lines, "Link up");
  const int dropped = Find(lines, "WARNING: Link dropped from state 8 to 1");
  // Starts one past the first hit; searching from the beginning would find the same line again.
  const int up_again = Find(lines, "Link up", up + 1);
  // Anchors the chain of comparisons. Find gives -1 for a missing line, so with driver at 0 or
  // above, a missing later line fails its own comparison.
  ASSERT_GE(driver, 0);
  EXPECT_GT(detected, driver);
  EXPECT_GT(version, detected);
  EXPECT_GT(up, version);
  EXPECT_GT(dropped, up);
  EXPECT_GT(up_again, dropped);
  EXPECT_EQ(Count(lines, "Link up"), 2);
  EXPECT_EQ(CountPrefix(lines, "WARNING: Link dropped"), 1);
  EXPECT_EQ(Count(lines, "Hardware Reset Executed"), 0);
  EXPECT_EQ(CountPrefix(lines, "EEPROM write failure"), 0);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(SerialReceiverTest, AddressWordsAreWrittenAtTheNextPoll) {
  UseReceiver(rxemu::ReceiverOptions{});
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(10000);
    const DWORD words[] = {0x83012345, 0x03000001, 0x90000001};
    // The size is in bytes: three words of 4 bytes give 12, the number of extra writes expected
    // below.
    rx->SendWords(words, sizeof words);
    // Longer than the 15 s between polls, so at least one poll falls into the wait and picks up
    // the words.
    Sleep(20000);
    rx->Stop();
  });
  // The total is 140 and not 256: the second round writes only the three words and does not repeat
  // the image.
  EXPECT_EQ(m_model->Counters().eeprom_writes, 128u + 12);
  const auto eeprom = m_model->Eeprom();
  EXPECT_EQ((std::vector<BYTE>(eeprom.begin() + 128, eeprom.begin() + 132)), (std::vector<BYTE>{0x83, 0x01, 0x23, 0x45}));
  // The word at 128 is stored as passed, most significant byte first. The bytes here equal none of
  // the three words as passed, so do not expect a plain copy of the input at this offset.
  EXPECT_EQ((std::vector<BYTE>(eeprom.begin() + 180, eeprom.begin() + 184)), (std::vector<BYTE>{0x78, 0x00, 0x00, 0x08}));
  // The first drop follows the default image and the second the address words, since each round of
  // writes restarts the link.
  EXPECT_EQ(Count(LogLines(), "WARNING: Link dropped from state 8 to 1"), 2);
}

// A receiver that misbehaves for a while, and what the link must have made
// of it when it is stopped, running again, at the end of the run.
enum class ActiveImage { Unchecked, Default };
// A field left at its default is not checked: an empty optional is skipped and an empty list loops
// zero times. The cases use designated initialisers, which must follow the order of the fields
// here, so moving a field means reordering the cases too.
struct RecoveryCase {
  const char* name;
  rxemu::ReceiverOptions options;
  // Must not be less than the last time in resets_at. The remaining wait is an unsigned difference
  // and would wrap to a huge value.
  DWORD run_ms = 0;
  // The receiver's reset count at given times after the start, in order.
  std::vector<std::pair<DWORD, std::uint64_t>> resets_at;
  std::optional<std::uint64_t> min_resets;  // at the end
  std::optional<std::uint64_t> eeprom_writes;
  ActiveImage active_image = ActiveImage::Unchecked;
  std::vector<std::pair<std::string, int>> line_counts;
  std::vector<std::pair<std::string, int>> min_line_counts;
  // Each line's first appearance comes after the first of the one before.
  std::vector<std::string> lines_in_order;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

rxemu::ReceiverOptions Firmware(std::uint8_t major, std::uint8_t minor) {
  rxemu::ReceiverOptions options;
  options.firmware_major = major;
  options.firmware_minor = minor;
  return options;
}

rxemu::ReceiverOptions Faulty(rxemu::FaultKind kind, std::chrono::seconds start, std::chrono::seconds length) {
  rxemu::ReceiverOptions options;
  options.faults.push_back({kind, start, length});
  return options;
}

class SerialReceiverRecoveryTest : public SerialReceiverTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(SerialReceiverRecoveryTest, RecoversWithTheLogItsCaseExpects) {
  const RecoveryCase& c = GetParam();
  UseReceiver(c.options);
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    DWORD elapsed = 0;
    for (const auto& [at, resets] : c.resets_at) {
      // The times count from the start, so each sleep covers only the remainder. With 11000 and
      // 14000 in a run of 44000 the waits are 11000, 3000 and, after the loop, 30000 ms.
      Sleep(at - elapsed);
      elapsed = at;
      EXPECT_EQ(m_model->Counters().resets, resets) << "at " << at << " ms";
    }
    Sleep(c.run_ms - elapsed);
    rx->Stop();
    EXPECT_EQ(rx->Link().State(), LinkRunning);
  });
  const rxemu::ReceiverCounters counters = m_model->Counters();
  // Tests whether a value is present and not whether it is nonzero, so a case may also ask for 0.
  if (c.min_resets) {
    EXPECT_GE(counters.resets, *c.min_resets);
  }
  if (c.eeprom_writes) {
    EXPECT_EQ(counters.eeprom_writes, *c.eeprom_writes);
  }
  if (c.active_image == ActiveImage::Default) {
    // Looks at the active configuration and not the EEPROM, because the case is about the new
    // image having taken effect and not just having been stored.
    const auto active = m_model->ActiveConfiguration();
    const auto image = DefaultImageBytes();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), active.begin() + 116));
  }
  const auto lines = LogLines();
  for (const auto& [text, count] : c.line_counts) EXPECT_EQ(Count(lines, text), count) << text;
  for (const auto& [text, count] : c.min_line_counts) EXPECT_GE(Count(lines, text), count) << text;
  if (!c.lines_in_order.empty()) {
    int previous = Find(lines, c.lines_in_order.front());
    // Without this a missing first line would leave previous at -1, and the next line would pass
    // wherever it stood.
    ASSERT_GE(previous, 0) << c.lines_in_order.front();
    for (std::size_t i = 1; i < c.lines_in_order.size(); ++i) {
      const int at = Find(lines, c.lines_in_order[i]);
      EXPECT_GT(at, previous) << c.lines_in_order[i];
      previous = at;
    }
  }
}

// In the silence case from the start, reset counts of 0 at 11 s and 1 at 14 s bracket the 12 s
// limit without depending on the exact moment. Where three "Link up" lines are expected, two
// belong to the normal start, before and after the image write, and the third to the recovery.
// Fault windows therefore open at 30 s or later when the link must already be running. The case
// names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Recovery, SerialReceiverRecoveryTest,
    ::testing::Values(
        RecoveryCase{.name = "FirmwareBelow006TakesTheNewImageThroughTheRtsReset",
                     .options = Firmware(0, 5),
                     .run_ms = 30000,
                     .min_resets = 1,
                     .active_image = ActiveImage::Default,
                     .line_counts = {{"Serial Device Firmware Version 0.05", 1},
                                     {"WARNING: Link dropped from state 8 to 2", 1},
                                     {"Link up", 2}}},
        RecoveryCase{.name = "NoVersionForTwelveSecondsResetsTheReceiverThroughRts",
                     .options = Faulty(rxemu::FaultKind::Silence, 0s, 20s),
                     .run_ms = 44000,
                     .resets_at = {{11000, 0}, {14000, 1}},
                     .eeprom_writes = 128,
                     .line_counts = {{"CTS Set when Link Establish Timeout fired", 2}, {"Link up", 2}}},
        RecoveryCase{.name = "FourUnansweredStatusRequestsFailTheLink",
                     .options = Faulty(rxemu::FaultKind::Silence, 40s, 35s),
                     .run_ms = 120000,
                     .min_resets = 1,
                     .line_counts = {{"OnStatusRequestTimeout() fired", 4},
                                     {"WARNING: Link dropped from state 6 to 3", 1},
                                     {"Link up", 3}}},
        RecoveryCase{.name = "ACablePulledWhileAFrameWaitsFailsTheLink",
                     .options = Faulty(rxemu::FaultKind::CablePulled, 30s, 25s),
                     .run_ms = 90000,
                     .line_counts = {{"WARNING: Cable Disconnected", 1}},
                     .min_line_counts = {{"Link up", 3}},
                     .lines_in_order = {"WARNING: Cable Disconnected", "WARNING: Link dropped from state 6 to 3",
                                        "Cable Connected"}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST_F(SerialReceiverTest, AFourthFaultReportIsFatal) {
  rxemu::ReceiverOptions options;
  // The fault has to outlast the hardware resets, because the test needs the receiver to report it
  // again after each of them.
  rxemu::Fault fault{rxemu::FaultKind::StatusFault, 0s, 0s};
  fault.status1 = 4;
  fault.status2 = 0x12;
  options.faults.push_back(fault);
  UseReceiver(options);
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(60000);
    rx->Stop();
    EXPECT_EQ(rx->Link().ReceiverFaults(), 3u);
  });
  // The first three reports are each answered with a reset. The fourth ends in the fatal error and
  // causes neither another reset nor a higher fault count.
  EXPECT_EQ(m_model->Counters().resets, 3u);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // 146 is 128 plus 0x12, the status2 value set above, which is 18 in decimal.
  EXPECT_EQ(boxes[0].text, "Fatal Serial Device Error 146.  Please restart");
  const auto lines = LogLines();
  EXPECT_EQ(Count(lines, "Fatal Serial Device Error 146.  Please restart"), 1);
  // The two status values lead the line in hexadecimal. It is expected once, although the fault is
  // reported four times.
  EXPECT_EQ(Count(lines, "Status change 04 12 00 00"), 1);
  EXPECT_EQ(Count(lines, "ERROR: Premature thread termination"), 1);
}

TEST_F(SerialReceiverTest, SuspendReleasesTheLinesAndResumeRestartsTheLink) {
  UseReceiver(rxemu::ReceiverOptions{});
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    rx->suspend_setting = 1;
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(10000);
    const auto before = m_model->Counters();
    EXPECT_GE(winplat::DeliverPowerBroadcast(PBT_APMSUSPEND, 0), 1u);
    // Covers more than two poll intervals of 15 s, so a link that went on polling during the
    // suspend would show up in the status request count.
    Sleep(40000);
    const auto during = m_model->Counters();
    EXPECT_EQ(during.releases, before.releases + 1);
    EXPECT_EQ(during.Commands(rp::CmdStatusRequest), before.Commands(rp::CmdStatusRequest));
    EXPECT_EQ(during.Commands(rp::CmdResetLink), before.Commands(rp::CmdResetLink));
    // The released receiver holds CTS off until a hardware reset wakes it:
    // the reset frame waits, the link fails and takes the RTS reset.
    winplat::DeliverPowerBroadcast(PBT_APMRESUMESUSPEND, 0);
    Sleep(30000);
    EXPECT_GT(m_model->Counters().resets, during.resets);
    EXPECT_GT(m_model->Counters().Commands(rp::CmdResetLink), before.Commands(rp::CmdResetLink));
    rx->Stop();
    EXPECT_EQ(rx->Link().State(), LinkRunning);
  });
  const auto lines = LogLines();
  const int suspended = Find(lines, "Device servicing suspended");
  const int dropped = Find(lines, "WARNING: Link dropped from state 7 to 4");
  const int restored = Find(lines, "Device servicing restored");
  ASSERT_GE(suspended, 0);
  // The drop has to be the very next text line, so nothing may be logged between the suspend
  // notice and the drop.
  EXPECT_EQ(dropped, suspended + 1);
  EXPECT_GT(restored, dropped);
  // Searches from the restore line on, because the "Link up" lines of the first start would
  // satisfy a search from the top.
  EXPECT_GT(Find(lines, "Link up", restored), restored);
}

TEST_F(SerialReceiverTest, EscapePulsesTheIndicatorAndResetRequestsNeedAllowReset) {
  UseReceiver(rxemu::ReceiverOptions{});
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(10000);
    EXPECT_FALSE(m_model->IndicatorOn());
    rx->Escape();
    // The two waits bracket the pulse: the indicator must be on 1 s after Escape and off again 4 s
    // after it.
    Sleep(1000);
    EXPECT_TRUE(m_model->IndicatorOn());
    Sleep(3000);
    EXPECT_FALSE(m_model->IndicatorOn());

    const auto before = m_model->Counters();
    // With allow_reset at 0 the request must be dropped, not postponed. The snapshot is taken
    // before this call and used again for the permitted reset, so a late first reset would make
    // the count rise by 2.
    rx->ResetReceiver();
    Sleep(2000);
    EXPECT_EQ(m_model->Counters().resets, before.resets);
    // Set while the receiver is running, so the setting must take effect without a restart.
    rx->allow_reset = 1;
    rx->ResetReceiver();
    Sleep(2000);
    EXPECT_EQ(m_model->Counters().resets, before.resets + 1);
    EXPECT_EQ(m_model->Counters().Commands(rp::CmdResetLink), before.Commands(rp::CmdResetLink) + 1);
    rx->Stop();
    EXPECT_EQ(rx->Link().State(), LinkRunning);
  });
  const auto lines = LogLines();
  EXPECT_EQ(Count(lines, "Hardware Reset Executed"), 1);
  EXPECT_EQ(Count(lines, "WARNING: Link dropped from state 7 to 2"), 1);
}

TEST_F(SerialReceiverTest, MissingInitFileIsReportedAndTheDefaultImageStays) {
  UseReceiver(rxemu::ReceiverOptions{});
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    // No init file is provided, yet Start must still succeed. The user gets one message box, and
    // the default image is written in full, as the 128 writes show.
    rx->use_init_file = 1;
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(10000);
    rx->Stop();
    EXPECT_FALSE(rx->Link().Image().FromFile());
  });
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not load Init file");
  EXPECT_EQ(boxes[0].caption, "recvdev");
  EXPECT_EQ(m_model->Counters().eeprom_writes, 128u);
}

TEST_F(SerialReceiverTest, AReceiverThatIsNotThereGives10) {
  rxemu::ReceiverOptions options;
  options.faults.push_back({rxemu::FaultKind::NoIdent, 0s, 0s});
  UseReceiver(options);
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    EXPECT_EQ(rx->Start(), 10u);
  });
  const auto lines = LogLines();
  const int driver = Find(lines, "Driver recvdev version 1.0.2.7");
  ASSERT_GE(driver, 0);
  // Guarantees that the two entries after the driver line exist before they are indexed.
  ASSERT_GE(lines.size(), static_cast<size_t>(driver) + 3);
  EXPECT_EQ(lines[driver + 1], "Device Detection Failed on port COM5,  Error code 20000000");
  // The code's text follows.
  EXPECT_EQ(lines[driver + 2].rfind("There was no response to the device detection sequence", 0), 0u)
      << lines[driver + 2];
}

TEST_F(SerialReceiverTest, APortMapValueThatNamesNoPortIsLoggedWithTheFormsAccepted) {
  m_registry.Map(kPort, "tcp:127.0.0.1:7000");
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    EXPECT_EQ(rx->Start(), 10u);
  });
  const auto lines = LogLines();
  const int failed = Find(lines, "Device Detection Failed on port COM5,  Error code a1");
  ASSERT_GE(failed, 0);
  ASSERT_GE(lines.size(), static_cast<size_t>(failed) + 3);
  EXPECT_EQ(lines[failed + 1], "General error #161");
  EXPECT_EQ(lines[failed + 2],
            "ERROR: the port map's value for COM5 (HKEY_LOCAL_MACHINE\\Software\\Recvdev\\Ports), "
            "'tcp:127.0.0.1:7000', names no serial port; it takes /dev/PATH (a local tty), rfc2217://HOST:PORT (a "
            "network serial server) or loopback:NAME (an in-process device model)");
}

}  // namespace

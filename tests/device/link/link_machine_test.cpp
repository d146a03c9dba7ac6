// Tests of the LinkMachine on a scripted receiver: start-up and programming, time-outs, faults, cable, power, activity.
#include "link/link_machine.h"

#include "fake_link_host.h"
#include "serial/worker_errors.h"
#include "core/status_codes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace recvdev;

namespace {

using link_test::FakeLinkHost;
using link_test::MachineFixture;
namespace rp = receiver_protocol;

using Writes = std::vector<std::pair<BYTE, BYTE>>;

// Drives a LinkMachine through a fake host that records what it sends, logs and posts. StartLink
// or an event queues frames, Pump feeds the scripted answers back through OnFrame, and Seconds
// moves the clock one second at a time, firing due timers before pumping. State numbers appear in
// the log lines: 1 resetting, 6 checking status, 7 running, 8 programming, 4 suspended. The helper
// here builds the expected full write: addresses 4 to 7 carry the base 116 and the length 124,
// then the image bytes follow from address 116 upwards.
Writes DefaultImageWrites() {
  EepromImage image;
  Writes writes = {{4, 0}, {5, 116}, {6, 0}, {7, 124}};
  for (DWORD i = 0; i < 124; ++i) writes.emplace_back(static_cast<BYTE>(116 + i), image.Bytes()[i]);
  return writes;
}

// Types of the commands sent, in order (0 is the zero frame).
std::vector<BYTE> SentTypes(const FakeLinkHost& host) {
  // EEPROM writes are left out because a full image adds 128 of them and would bury the order of
  // the other commands.
  std::vector<BYTE> types;
  for (const auto& f : host.sent) {
    if (f[0] != rp::CmdEepromWrite) types.push_back(f[0]);
  }
  return types;
}

// The test framework builds a new fixture for each test, so host and machine start fresh.
// MachineFixture also points the host back at its machine, which both Pump and the timers need.
class LinkMachineTest : public ::testing::Test, public MachineFixture {
 protected:
  // StartLink only queues frames. Pump keeps going while answers cause new frames, so a willing
  // receiver takes the link through programming to running without the clock moving.
  void Start() {
    machine.StartLink();
    host.Pump();
  }
  // Up and idle with the default image written.
  void StartToRunning() {
    Start();
    ASSERT_EQ(machine.State(), LinkRunning);
    // This drops the start-up frames, log, events, line calls and RTS count, but not packets,
    // slept time, device errors or dumps, which keep counting from construction.
    host.ClearRecords();
  }
};

// A fully marked image is programmed at the first start, and the link then restarts from state 1.
// The second pass finds no marks and goes straight from the status check to running, so the
// command sequence appears twice but the writes only once. The version line is also logged once,
// although the reset is answered twice.
TEST_F(LinkMachineTest, StartWritesTheDefaultImageAndComesUpTwice) {
  Start();
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(host.EepromWrites(), DefaultImageWrites());
  // Every write carries the write-enable pattern and a good check byte.
  for (const auto& f : host.sent) {
    EXPECT_TRUE(f == rp::kZeroFrame || rp::HasValidCheck(f));
    if (f[0] == rp::CmdEepromWrite) {
      EXPECT_EQ(f[3], rp::kEepromWriteEnable[0]);
      EXPECT_EQ(f[4], rp::kEepromWriteEnable[1]);
    }
  }
  // 1: zero, reset, indicator off; 6: status; 8: writes; 1 again; 6 again.
  EXPECT_EQ(SentTypes(host), (std::vector<BYTE>{0, rp::CmdResetLink, rp::CmdIndicator, rp::CmdStatusRequest, 0,
                                                rp::CmdResetLink, rp::CmdIndicator, rp::CmdStatusRequest}));
  EXPECT_EQ(host.log, (std::vector<std::string>{"Serial Device Firmware Version 1.00\n", "Link up\n",
                                                "WARNING: Link dropped from state 8 to 1\n", "Link up\n"}));
  EXPECT_EQ(host.rts_raises, 0);  // firmware 1.00 needs no hardware reset
  EXPECT_EQ(host.Posted(StatusHardwareResponding), 2);
  EXPECT_FALSE(machine.Image().AnyMarked());
  for (DWORD i = 0; i < 124; ++i) EXPECT_EQ(host.eeprom[116 + i], machine.Image().Bytes()[i]);

  // Polled every 15 seconds: 7 -> 6 -> 7.
  host.ClearRecords();
  // The poll is checked at 14 and at 16 seconds, which leaves open the exact tick on which the
  // 15-second timer fires.
  host.Seconds(14);
  EXPECT_EQ(host.Sent(rp::CmdStatusRequest), 0);
  host.Seconds(2);
  EXPECT_EQ(host.Sent(rp::CmdStatusRequest), 1);
  EXPECT_EQ(host.Posted(StatusHardwareResponding), 1);
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_TRUE(host.log.empty());
}

// Firmware 0.05 and 0.06 lie on either side of the limit. Below it, the restart after programming
// goes through state 2, a hardware reset that shows as 2500 raises of RTS; from 0.06 on it goes to
// state 1 and leaves RTS alone.
TEST_F(LinkMachineTest, OldFirmwareTakesTheHardwareResetAfterProgramming) {
  host.major = 0;
  host.minor = 5;
  Start();
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(host.Logged("Serial Device Firmware Version 0.05\n"), 1);
  EXPECT_EQ(host.Logged("WARNING: Link dropped from state 8 to 2\n"), 1);
  EXPECT_EQ(host.rts_raises, 2500);
  EXPECT_EQ(machine.FirmwareMajor(), 0);
  EXPECT_EQ(machine.FirmwareMinor(), 5);

  // 0.06 is new enough.
  MachineFixture other;
  other.host.major = 0;
  other.host.minor = 6;
  other.machine.StartLink();
  other.host.Pump();
  EXPECT_EQ(other.host.rts_raises, 0);
  EXPECT_EQ(other.host.Logged("WARNING: Link dropped from state 8 to 1\n"), 1);
}

// Entry n starts at address 116 + 4n, so entry 3 is at 128 and the mask in entry 16 at 180. Even a
// partial write begins with the four header bytes, which makes 4 + 2 * 4 = 12 writes. The word is
// only stored when it arrives; the next poll leads to the writing.
TEST_F(LinkMachineTest, AddressWordIsWrittenAtTheNextPollAsEntries3And16) {
  StartToRunning();
  machine.OnAddressWord(0x83012345);
  machine.OnAddressWord(0x90000001);  // not an address slot
  host.Seconds(16);
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(host.EepromWrites(), (Writes{{4, 0},
                                         {5, 116},
                                         {6, 0},
                                         {7, 124},
                                         {128, 0x83},
                                         {129, 0x01},
                                         {130, 0x23},
                                         {131, 0x45},
                                         {180, 0x78},
                                         {181, 0x00},
                                         {182, 0x00},
                                         {183, 0x08}}));
  EXPECT_FALSE(machine.Image().AnyMarked());
}

TEST_F(LinkMachineTest, AnEntryChangedWhileBeingWrittenIsWrittenAgain) {
  StartToRunning();
  machine.OnAddressWord(0x83012345);
  // Without echoes the machine stays at its first write, so the test can feed one echo at a time.
  // Sixteen seconds reach the poll but not yet a repeat of that write.
  host.answer_echo = false;
  host.Seconds(16);
  ASSERT_EQ(machine.State(), LinkProgramming);
  // Walk the header and the first byte of entry 3 by hand, then change the entry.
  for (BYTE address : {4, 5, 6, 7}) {
    // One byte is outstanding at a time, so the last frame sent is the write that the next echo
    // must match.
    const BYTE value = host.sent.back()[2];
    ASSERT_EQ(host.sent.back()[1], address);
    const rp::Frame echo = rp::BuildFrame(rp::FrameEepromEcho, address, value);
    machine.OnFrame(echo.data());
  }
  // The new word shares the top byte 0x83, so the echo still due for address 128 remains correct
  // and only the later bytes differ. If the mark were simply cleared at the end of the entry, the
  // receiver could keep a mix of both words.
  machine.OnAddressWord(0x83ABCDEF);
  host.answer_echo = true;
  const rp::Frame echo = rp::BuildFrame(rp::FrameEepromEcho, 128, 0x83);
  machine.OnFrame(echo.data());
  // The writes for 5, 6, 7 and 128 are still queued here, because their echoes were fed by hand.
  // Pump echoes them again, and the machine ignores echoes for an address it is not waiting on.
  host.Pump();
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(host.eeprom[129], 0xAB);
  EXPECT_EQ(host.eeprom[131], 0xEF);
  EXPECT_FALSE(machine.Image().AnyMarked());
}

TEST_F(LinkMachineTest, NoVersionForTwelveSecondsFailsTheLinkAndResetsTheReceiver) {
  host.answer_reset = false;
  // Both runs fail the same way; CTS only decides whether the extra line is logged.
  for (DWORD modem : {DWORD{MS_CTS_ON}, DWORD{0}}) {
    MachineFixture f;
    f.host.answer_reset = false;
    f.host.modem = modem;
    f.machine.StartLink();
    f.host.Pump();
    EXPECT_EQ(f.host.Sent(rp::CmdResetLink), 1);
    f.host.Seconds(11);
    EXPECT_EQ(f.host.Posted(StatusHardwareSilent), 0);
    f.host.Seconds(2);
    EXPECT_EQ(f.host.Posted(StatusHardwareSilent), 1);
    EXPECT_EQ(f.host.Logged("CTS Set when Link Establish Timeout fired\n"), modem == MS_CTS_ON ? 1 : 0);
    EXPECT_EQ(f.host.rts_raises, 2500);
    // The failure itself sends a second reset after the RTS pulses. The receiver is still silent,
    // so the machine is back in state 1, waiting.
    EXPECT_EQ(f.host.Sent(rp::CmdResetLink), 2);
    EXPECT_EQ(f.machine.State(), LinkResetting);
    // It answers again: up, responding.
    f.host.answer_reset = true;
    // The second reset has already gone unanswered, so recovery has to wait for another full
    // time-out and the reset that follows it. The image is still marked, so the link comes up, is
    // programmed and comes up again, which posts two responding events.
    f.host.Seconds(13);
    EXPECT_EQ(f.machine.State(), LinkRunning);
    EXPECT_EQ(f.host.Posted(StatusHardwareResponding), 2);
  }
}

TEST_F(LinkMachineTest, FourUnansweredStatusRequestsFailTheLink) {
  StartToRunning();
  host.answer_status = false;
  host.Seconds(16);
  EXPECT_EQ(machine.State(), LinkCheckingStatus);
  EXPECT_EQ(host.Sent(rp::CmdStatusRequest), 1);
  host.Seconds(12);  // three repeats, 4 to 5 seconds apart
  // One request and three repeats make four. The fourth time-out sends no further request but
  // fails the link.
  EXPECT_EQ(host.Sent(rp::CmdStatusRequest), 4);
  EXPECT_EQ(host.Logged("OnStatusRequestTimeout() fired\n"), 3);
  EXPECT_EQ(host.Posted(StatusHardwareSilent), 0);
  host.Seconds(5);
  EXPECT_EQ(host.Logged("OnStatusRequestTimeout() fired\n"), 4);
  EXPECT_EQ(host.Posted(StatusHardwareSilent), 1);
  EXPECT_EQ(host.Logged("WARNING: Link dropped from state 6 to 3\n"), 1);
  EXPECT_EQ(host.rts_raises, 2500);
  EXPECT_EQ(host.Sent(rp::CmdResetLink), 1);
  EXPECT_EQ(machine.State(), LinkCheckingStatus);  // the reset was answered
}

// A status report with first byte 2 makes the machine restart from state 1 without a hardware
// reset. The second byte only decides whether a device error is counted; the comm state is dumped
// in each case.
TEST_F(LinkMachineTest, StatusRestartCountsADeviceErrorUnlessItsCodeIs0x24) {
  const struct {
    BYTE s2;
    DWORD errors;
  } kCases[] = {{0x24, 0}, {0x25, 1}, {0x00, 1}};
  for (const auto& c : kCases) {
    MachineFixture f;
    f.machine.StartLink();
    f.host.Pump();
    f.host.ClearRecords();
    const rp::Frame status = rp::BuildFrame(rp::FrameStatus, 2, c.s2);
    // Pump is not called afterwards, so the new reset stays unanswered and exactly one is counted.
    f.machine.OnFrame(status.data());
    EXPECT_EQ(f.host.device_errors, c.errors) << int{c.s2};
    EXPECT_EQ(f.host.comm_dumps, 1);
    EXPECT_EQ(f.host.Logged("WARNING: Link dropped from state 7 to 1\n"), 1);
    EXPECT_EQ(f.host.Sent(rp::CmdResetLink), 1);
    EXPECT_EQ(f.host.rts_raises, 0);
  }
}

// Faults arrive at about 0, 30, 60 and 90 seconds. The first three each cause a hardware reset,
// and the fourth throws the report's second byte plus 128, here 0x12 + 128 = 146.
TEST_F(LinkMachineTest, AFourthFaultReportWithin120SecondsIsFatal) {
  StartToRunning();
  const rp::Frame fault = rp::BuildFrame(rp::FrameStatus, 4, 0x12);
  for (int i = 1; i <= 3; ++i) {
    machine.OnFrame(fault.data());
    host.Pump();
    EXPECT_EQ(machine.ReceiverFaults(), DWORD(i));
    EXPECT_EQ(host.rts_raises, 2500 * i);
    host.Seconds(30);
  }
  // Logged on each change only: every fault follows a normal report here.
  EXPECT_EQ(host.Logged("Status change 04 12 00 00\n"), 3);
  // The polls during each 30-second gap repeat the same normal status, so only the first report
  // after each fault is a change.
  EXPECT_EQ(host.Logged("Status change 00 00 00 00\n"), 3);
  try {
    machine.OnFrame(fault.data());
    FAIL() << "no fatal error";
  } catch (tageCVSDErr e) {
    EXPECT_EQ(DWORD{e}, 0x12u + 128);
  }
}

TEST_F(LinkMachineTest, NormalReportsMoreThan120SecondsAfterTheLastResetClearTheFaultCount) {
  StartToRunning();
  const rp::Frame fault = rp::BuildFrame(rp::FrameStatus, 3, 0x40);  // s1 3 other than 0x31 counts as 4
  // The clock stands still in this loop, so the three resets share one time and the 120 seconds
  // run from there.
  for (int i = 0; i < 3; ++i) {
    machine.OnFrame(fault.data());
    host.Pump();
  }
  EXPECT_EQ(machine.ReceiverFaults(), 3u);
  host.Seconds(120);  // normal polls, but not yet more than 120 s
  EXPECT_EQ(machine.ReceiverFaults(), 3u);
  // Sixteen more seconds pass the limit and include another 15-second poll, whose normal report
  // clears the count.
  host.Seconds(16);
  EXPECT_EQ(machine.ReceiverFaults(), 0u);
  // After clearing, a fault counts as the first again instead of being the fatal fourth.
  machine.OnFrame(fault.data());
  host.Pump();
  EXPECT_EQ(machine.ReceiverFaults(), 1u);
  EXPECT_EQ(machine.State(), LinkRunning);
}

// The same report, 3 with 0x31, has two outcomes. With nothing marked it counts as a fault and
// pulses RTS; with marked entries it leads to programming and the fault count stays as it was.
TEST_F(LinkMachineTest, FaultNeedingProgrammingWritesMarkedEntriesOutsideState1) {
  StartToRunning();
  const rp::Frame fault = rp::BuildFrame(rp::FrameStatus, 3, 0x31);
  // Nothing marked: an ordinary fault, a hardware reset.
  machine.OnFrame(fault.data());
  host.Pump();
  EXPECT_EQ(machine.ReceiverFaults(), 1u);
  EXPECT_EQ(host.rts_raises, 2500);
  host.ClearRecords();
  // Top byte 0x80 is slot 0, so entries 0 and 16 are marked: 4 header bytes and 2 * 4 data bytes
  // give the 12 writes.
  machine.OnAddressWord(0x80000001);
  machine.OnFrame(fault.data());
  host.Pump();
  EXPECT_EQ(machine.ReceiverFaults(), 1u);
  EXPECT_EQ(host.EepromWrites().size(), 12u);
  EXPECT_EQ(machine.State(), LinkRunning);
}

TEST_F(LinkMachineTest, WrongEchoesAreRewrittenAndTheFourthInTheObjectsLifeIsFatal) {
  // A wrong echo is the stored byte inverted. The first write puts 0 at address 4, so the machine
  // reads back 0xFF, logs 255 and writes the byte again, which adds two writes to the usual 128.
  host.wrong_echoes = 2;
  Start();
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(machine.WriteFailures(), 2u);
  EXPECT_EQ(host.Logged("EEPROM write failure for address 4.  Received 255.  Expected 0\n"), 2);
  EXPECT_EQ(host.EepromWrites().size(), 128u + 2);

  // Never reset: two more wrong echoes, at the next start, end it.
  host.wrong_echoes = 2;
  machine.StartLink();
  try {
    host.Pump();
    FAIL() << "no fatal error";
  } catch (tageCVSDErr e) {
    EXPECT_EQ(DWORD{e}, 129u);
  }
  // The failures of both starts add up: 2 + 2 = 4, and the fourth is the one that throws.
  EXPECT_EQ(machine.WriteFailures(), 4u);
}

TEST_F(LinkMachineTest, UnansweredWritesRepeatThreeTimesThenFailTheLink) {
  // A write to address 4 is echoed as address 5. That counts neither as success nor as a write
  // failure, so only the time-out moves the machine on.
  host.echo_address_offset = 1;  // every echo names another address and is ignored
  Start();
  ASSERT_EQ(machine.State(), LinkProgramming);
  ASSERT_EQ(host.EepromWrites().size(), 1u);
  host.Seconds(15);
  EXPECT_EQ(host.Logged("Programming Timeout() fired\n"), 3);
  // The first write and three repeats all carry the same byte, since the machine does not advance
  // without a matching echo.
  EXPECT_EQ(host.EepromWrites(), (Writes(4, {4, 0})));
  // The receiver goes silent just before the fourth time-out, so the restarted link cannot come up
  // and program again before the checks below.
  host.answer_reset = false;
  host.Seconds(1);
  EXPECT_EQ(host.Logged("Programming Timeout() fired\n"), 4);
  EXPECT_EQ(host.Posted(StatusHardwareSilent), 1);
  EXPECT_EQ(host.Logged("WARNING: Link dropped from state 8 to 3\n"), 1);
  // Unwritten entries keep their marks, so a later start can still write them.
  EXPECT_TRUE(machine.Image().AnyMarked());
}

TEST_F(LinkMachineTest, FramesAreRoutedByTypeAndState) {
  host.answer_reset = false;
  Start();
  ASSERT_EQ(machine.State(), LinkResetting);
  // With no marks the link goes from the status check straight to running, and programming does
  // not disturb the states checked here.
  for (DWORD i = 0; i < machine.Image().EntryCount(); ++i) machine.Image().SetMark(i, false);
  const rp::Frame data = rp::BuildFrame(rp::FrameData, 0x12, 0x34, 0x56, 0x78);
  machine.OnFrame(data.data());
  ASSERT_EQ(host.packets.size(), 1u);
  // The four data bytes reach the packet handler in reverse order: 12 34 56 78 arrives as 78 56 34
  // 12.
  EXPECT_EQ(host.packets[0], (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));

  const rp::Frame v1 = rp::BuildFrame(rp::FrameVersion, 2, 3);
  const rp::Frame v2 = rp::BuildFrame(rp::FrameVersion, 4, 5);
  machine.OnFrame(v1.data());
  host.Pump();
  EXPECT_EQ(machine.State(), LinkRunning);
  // Outside state 1 a version is ignored; in state 1 a second one keeps the first.
  machine.OnFrame(v2.data());
  EXPECT_EQ(machine.State(), LinkRunning);
  const rp::Frame restart = rp::BuildFrame(rp::FrameStatus, 2, 0x24);
  // Pump is left out so that the reset stays unanswered and the test can supply the second version
  // itself.
  machine.OnFrame(restart.data());
  ASSERT_EQ(machine.State(), LinkResetting);
  machine.OnFrame(v2.data());
  // The second version still moves the link on, but 2.03 from the first one is kept and no new
  // line is logged.
  EXPECT_EQ(machine.State(), LinkCheckingStatus);
  EXPECT_EQ(machine.FirmwareMajor(), 2);
  EXPECT_EQ(machine.FirmwareMinor(), 3);
  EXPECT_EQ(host.Logged("Serial Device Firmware Version 2.03\n"), 1);

  // Types that carry nothing change nothing.
  for (BYTE type : {0x82, 0x83, 0x84, 0x86, 0x87, 0x89}) {
    const rp::Frame f = rp::BuildFrame(type, 1, 2, 3, 4);
    machine.OnFrame(f.data());
  }
  EXPECT_EQ(machine.State(), LinkCheckingStatus);
  EXPECT_EQ(host.packets.size(), 1u);
}

// The link is never started here, so data frames are handled in the initial state too. A non-zero
// packet result is passed to RestartStack as the error; if that fails, the machine throws 25.
TEST_F(LinkMachineTest, AStackErrorRestartsTheSessionOrIsFatalWhenThatFails) {
  const rp::Frame data = rp::BuildFrame(rp::FrameData, 1, 2, 3, 4);
  host.packet_result = 7;
  machine.OnFrame(data.data());
  EXPECT_EQ(host.stack_restarts, (std::vector<DWORD>{7}));
  EXPECT_EQ(host.Logged("Fatal Error 7 occurred in Message Manager\n"), 1);
  host.restart_ok = false;
  try {
    machine.OnFrame(data.data());
    FAIL() << "no fatal error";
  } catch (tageCVSDErr e) {
    EXPECT_EQ(DWORD{e}, 25u);
  }
  EXPECT_EQ(host.Logged("ERROR: Could not reset the flex stack\n"), 1);
}

TEST_F(LinkMachineTest, ACablePulledWhileAFrameWaitsFailsTheLinkAtTheFifthCheck) {
  StartToRunning();
  host.modem = 0;  // neither RLSD nor CTS
  machine.OnWriteStarted();
  EXPECT_EQ(host.Posted(StatusCableDisconnected), 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"WARNING: Cable Disconnected\n"}));
  // Each check raises RTS, reads the modem status and lowers RTS again.
  EXPECT_EQ(host.lines, (std::vector<DWORD>{SETRTS, CLRRTS}));
  int ticks = 0;
  // The limit of 30 ticks ends the loop even if the link never fails.
  while (host.Posted(StatusHardwareSilent) == 0 && ticks < 30) {
    host.Tick();
    ++ticks;
  }
  EXPECT_GE(ticks, 10);
  EXPECT_LE(ticks, 15);
  EXPECT_EQ(host.Posted(StatusCableDisconnected), 5);  // one at the start, four by the timer
  EXPECT_EQ(host.Logged("WARNING: Cable Disconnected\n"), 1);
  EXPECT_EQ(host.Logged("WARNING: Link dropped from state 7 to 3\n"), 1);

  // Back in place: the next check says so, and a completed write stops the checks.
  host.modem = MS_CTS_ON | MS_RLSD_ON;
  // The direct call checks at once, without waiting for the timer, and logs the change from
  // disconnected to connected.
  machine.OnWriteStarted();
  EXPECT_EQ(host.Logged("Cable Connected\n"), 1);
  EXPECT_EQ(host.Posted(StatusCableConnected), 1);
  machine.OnWriteComplete();
  host.Seconds(20);
  EXPECT_EQ(host.Posted(StatusCableConnected), 1);
}

TEST_F(LinkMachineTest, ARestartKeepsARunningCableCheck) {
  StartToRunning();
  machine.OnWriteStarted();
  // With the reset unanswered the link stays in state 1, so the later check must come from the
  // cable timer.
  host.answer_reset = false;
  machine.SetSuspended(true);
  machine.SetSuspended(false);  // 4 removed the check timer; 5 starts it again
  host.Seconds(3);
  // One event comes from OnWriteStarted and the other from the restarted timer.
  EXPECT_EQ(host.Posted(StatusCableConnected), 2);
}

// A failure to raise RTS throws 18 and an unreadable modem status throws 17. In the second case
// RTS is already up, so it must be lowered before the throw.
TEST_F(LinkMachineTest, CableLineFailuresAreFatal) {
  host.fail_rts = true;
  try {
    machine.CheckCable();
    FAIL();
  } catch (tageCVSDErr e) {
    EXPECT_EQ(DWORD{e}, 18u);
  }
  host.fail_rts = false;
  host.fail_modem = true;
  try {
    machine.CheckCable();
    FAIL();
  } catch (tageCVSDErr e) {
    EXPECT_EQ(DWORD{e}, 17u);
  }
  EXPECT_EQ(host.lines.back(), DWORD{CLRRTS});  // RTS not left raised
}

TEST_F(LinkMachineTest, SuspendParksTheLinkAndResumeRestartsIt) {
  StartToRunning();
  host.suspend_setting = 0;
  // With the setting at 0 the event is still answered with 1, but the link keeps running.
  EXPECT_EQ(machine.OnPowerEvent(PBT_APMSUSPEND, 0), 1);
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_TRUE(host.log.empty());

  host.suspend_setting = 1;
  host.modem = MS_CTS_ON;  // CTS stays on: the release waits its full two seconds
  EXPECT_EQ(machine.OnPowerEvent(PBT_APMSUSPEND, 0), 1);
  EXPECT_EQ(machine.State(), LinkSuspended);
  EXPECT_EQ(host.log, (std::vector<std::string>{"Device servicing suspended\n",
                                                "WARNING: Link dropped from state 7 to 4\n"}));
  EXPECT_EQ(host.lines, (std::vector<DWORD>{CLRDTR, CLRRTS, SETDTR, CLRDTR}));
  // The fixed waits come to 90 ms, and CTS is then watched for four steps of 500 ms.
  EXPECT_EQ(host.slept, 90u + 4 * 500);
  EXPECT_GE(host.outbound_clears, 1);

  // Nothing is sent and nothing but data is taken while suspended.
  host.ClearRecords();
  // A minute would cover several polls, so an empty send list shows that polling has stopped.
  host.Seconds(60);
  const rp::Frame fault = rp::BuildFrame(rp::FrameStatus, 4, 1);
  machine.OnFrame(fault.data());
  const rp::Frame data = rp::BuildFrame(rp::FrameData, 1, 2, 3, 4);
  machine.OnFrame(data.data());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(machine.ReceiverFaults(), 0u);
  EXPECT_EQ(host.packets.size(), 1u);
  EXPECT_EQ(machine.OnPowerEvent(PBT_APMSUSPEND, 0), 1);  // already parked
  EXPECT_TRUE(host.log.empty());

  EXPECT_EQ(machine.OnPowerEvent(PBT_APMRESUMESUSPEND, 0), 1);
  host.Pump();
  EXPECT_EQ(host.log.front(), "Device servicing restored\n");
  EXPECT_EQ(host.Sent(rp::CmdResetLink), 1);
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(machine.OnPowerEvent(PBT_APMRESUMESUSPEND, 0), 1);  // not suspended: nothing
  EXPECT_EQ(host.Logged("Device servicing restored\n"), 1);
}

TEST_F(LinkMachineTest, ReleaseStopsWaitingOnceCtsDrops) {
  host.modem = 0;
  machine.ReleaseLines();
  // One step of 500 ms passes before CTS is seen to be off, so the wait is 590 ms instead of 2090.
  EXPECT_EQ(host.slept, 90u + 500);
  host.slept = 0;
  host.fail_modem = true;  // an unreadable status ends the wait too
  machine.ReleaseLines();
  EXPECT_EQ(host.slept, 90u + 500);
}

TEST_F(LinkMachineTest, ActivityPulseLightsTheIndicatorOnlyWhileUp) {
  StartToRunning();
  machine.OnEscape();
  EXPECT_EQ(host.events, (std::vector<DWORD>{StatusActivityOn}));
  EXPECT_EQ(host.sent, (std::vector<rp::Frame>{rp::BuildFrame(rp::CmdIndicator, 1)}));
  // The pulse is still on after one tick and off by the third, so its exact end is left open.
  host.Tick();
  EXPECT_EQ(host.Posted(StatusActivityOff), 0);
  host.Seconds(2);
  EXPECT_EQ(host.Posted(StatusActivityOff), 1);
  EXPECT_EQ(host.sent.back(), rp::BuildFrame(rp::CmdIndicator, 0));
  host.Seconds(5);
  EXPECT_EQ(host.Posted(StatusActivityOff), 1);  // the pulse timer is gone

  // This link stays in state 1. The activity events are still posted for clients, but no indicator
  // frame goes to the receiver.
  MachineFixture f;
  f.host.answer_reset = false;
  f.machine.StartLink();
  f.host.Pump();
  f.host.ClearRecords();
  f.machine.OnEscape();
  f.host.Seconds(3);
  EXPECT_EQ(f.host.events, (std::vector<DWORD>{StatusActivityOn, StatusActivityOff}));
  EXPECT_TRUE(f.host.sent.empty());
}

TEST_F(LinkMachineTest, ResetRequestPulsesOnlyWhenAllowed) {
  StartToRunning();
  // With allow_reset at 0 the request has no effect at all: no pulses, no log line and no change
  // of state.
  machine.OnResetRequest();
  EXPECT_EQ(machine.State(), LinkRunning);
  EXPECT_EQ(host.rts_raises, 0);
  EXPECT_TRUE(host.log.empty());
  host.allow_reset = 1;
  machine.OnResetRequest();
  EXPECT_EQ(host.log.front(), "Hardware Reset Executed\n");
  EXPECT_EQ(host.rts_raises, 2500);
  EXPECT_EQ(host.slept, 10u);
  EXPECT_EQ(host.Logged("WARNING: Link dropped from state 7 to 2\n"), 1);
  // The reset goes out after the pulses and is not pumped, so it is counted once.
  EXPECT_EQ(host.Sent(rp::CmdResetLink), 1);
}

TEST_F(LinkMachineTest, UnknownTimersAndStrayStateTimeouts) {
  try {
    machine.OnTimer(3);
    FAIL();
  } catch (tagserDevErr e) {
    // An unknown timer id throws another type than the link faults above, so a handler for
    // tageCVSDErr would not catch it.
    EXPECT_EQ(DWORD{e}, 2u);
  }
  EXPECT_EQ(host.Logged("ERROR: Undefined timer event 3\n"), 1);
  host.suspend_setting = 1;
  machine.SetSuspended(true);
  // A state time-out that arrives while suspended is only logged; it must not throw or restart the
  // link.
  machine.OnTimer(TimerState);
  EXPECT_EQ(host.Logged("ERROR: State timeout 7 event during state 4\n"), 1);
}

}  // namespace

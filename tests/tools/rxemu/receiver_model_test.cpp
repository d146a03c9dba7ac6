// Tests of the receiver model from the host's end of a simulated line: identification, answers, lines, reset, release, feed, faults.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "packet_feed.h"

namespace rxemu_test {
namespace {

using rxemu::Fault;
using rxemu::FaultKind;
using rxemu::ReceiverOptions;
using std::chrono::seconds;

// The string for default options. Its checksum digits depend on the fields, so a changed maker or
// serial number needs other digits as well.
const std::string kDefaultId = "(\x01$CVN0400\\0012AB34\\\\\\FLEX Paging Receiver38)";

// A length of 0 leaves the fault without an end. Parameters such as status bytes keep the defaults
// of Fault, and callers set them afterwards where the kind needs them.
Fault Window(FaultKind kind, Duration start, Duration length = Duration{0}) {
  Fault fault;
  fault.kind = kind;
  fault.start = start;
  fault.length = length;
  return fault;
}

void Append(std::vector<BYTE>& bytes, const rp::Frame& frame) {
  for (BYTE b : frame) bytes.push_back(b);
}

// Simulated time does not advance between the edges, so the pulses have no width. RTS is left low,
// and the reset time can be counted from the moment this returns.
void PulseReset(SimLine& line, int pulses) {
  for (int i = 0; i < pulses; ++i) {
    line.SetRts(true);
    line.SetRts(false);
  }
}

// Runs the host's detection against a receiver without faults, then shows that the link works
// straight after it.
TEST(ReceiverIdentification, DsrTimingAndStringInItsFormat) {
  Rig rig;
  rig.line.Open();
  const Detection d = RunDetection(rig.line);
  EXPECT_TRUE(d.dsr_at_35);
  EXPECT_TRUE(d.dsr_at_200);
  ASSERT_FALSE(d.first_read.empty());
  EXPECT_EQ(d.first_read[0], '(');
  // At 1200 baud a character of 9 bits takes 7.5 ms, so the first 200 ms hold at most 26 of the 45
  // characters.
  EXPECT_LT(d.first_read.size(), d.all.size());  // the string comes over several reads
  EXPECT_EQ(d.all, kDefaultId);
  EXPECT_TRUE(d.all_at_ident_format);
  EXPECT_FALSE(rig.line.Dsr());  // DTR is off again
  EXPECT_EQ(rig.model.Counters().identifications_sent, 1u);

  // The identification leaves the receiver ready for the link.
  const auto answer = Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0][0], rp::FrameVersion);
}

// DTR alone raises DSR but does not start the string. That takes a rise of RTS, which is left out
// here for far longer than detection would wait.
TEST(ReceiverIdentification, NoStringWithoutAnRtsRise) {
  Rig rig;
  rig.line.Open();
  rig.line.SetHostSettings(kIdent);
  rig.line.SetDtr(true);
  rig.line.RunFor(seconds(2));
  EXPECT_TRUE(rig.line.Dsr());
  EXPECT_TRUE(rig.line.ReceivedBytes().empty());
}

TEST(ReceiverIdentification, FaultsChangeWhatDetectionSees) {
  struct Case {
    FaultKind kind;
    bool dsr;
    std::string expected;  // empty: nothing at all
  };
  // The checksum follows the changed field except under BadChecksum. QRX adds 0x14 more than CVN,
  // so 0x38 becomes 0x4C; eight F digits add 0x83 more than the default serial number, giving
  // 0xBB. NoDsr still sends the string, while a pulled cable loses both.
  const Case cases[] = {
      {FaultKind::NoDsr, false, kDefaultId},
      {FaultKind::NoIdent, true, ""},
      {FaultKind::OtherMaker, true, "(\x01$QRX0400\\0012AB34\\\\\\FLEX Paging Receiver4C)"},
      {FaultKind::BadSerial, true, "(\x01$CVN0400\\FFFFFFFF\\\\\\FLEX Paging ReceiverBB)"},
      {FaultKind::BadChecksum, true, "(\x01$CVN0400\\0012AB34\\\\\\FLEX Paging Receiver39)"},
      {FaultKind::CablePulled, false, ""},
  };
  for (const Case& c : cases) {
    // Each row gets its own model, because a model keeps its state from one step to the next.
    ReceiverOptions options;
    options.faults = {Window(c.kind, Duration{0})};
    Rig rig(options);
    rig.line.Open();
    const Detection d = RunDetection(rig.line);
    EXPECT_EQ(d.dsr_at_35, c.dsr) << rxemu::FaultName(c.kind);
    EXPECT_EQ(d.dsr_at_200, c.dsr) << rxemu::FaultName(c.kind);
    EXPECT_EQ(d.all, c.expected) << rxemu::FaultName(c.kind);
  }
}

TEST(ReceiverIdentification, SerialNumberFromOptions) {
  ReceiverOptions options;
  options.serial_number = 0xDEADBEEF;
  Rig rig(options);
  rig.line.Open();
  const Detection d = RunDetection(rig.line);
  EXPECT_NE(d.all.find("\\DEADBEEF\\"), std::string::npos) << d.all;
}

TEST(ReceiverLink, AnswersCarryTheirCheckBytes) {
  struct Case {
    std::uint8_t major, minor;
    std::array<std::uint8_t, 4> status;
    rp::Frame command;
    std::vector<rp::Frame> answer;
  };
  // The check sets the lowest bit of the sum: 0x81 + 5 is 0x86 and becomes 0x87, while 0x88 + 1 +
  // 0x10 + 0x20 + 0x30 is 0xE9, already odd, and stays. The indicator command and the zero frame
  // get no answer.
  const Case cases[] = {
      {1, 2, {0, 0, 0, 0}, rp::BuildFrame(rp::CmdResetLink), {{0x81, 0x01, 0x02, 0x00, 0x00, 0x85}}},
      {0, 5, {0, 0, 0, 0}, rp::BuildFrame(rp::CmdResetLink), {{0x81, 0x00, 0x05, 0x00, 0x00, 0x87}}},
      {1, 2, {0, 0, 0, 0}, rp::BuildFrame(rp::CmdStatusRequest), {{0x88, 0x00, 0x00, 0x00, 0x00, 0x89}}},
      {1, 2, {1, 0x10, 0x20, 0x30}, rp::BuildFrame(rp::CmdStatusRequest), {{0x88, 0x01, 0x10, 0x20, 0x30, 0xE9}}},
      {1, 2, {0, 0, 0, 0}, rp::BuildFrame(rp::CmdIndicator, 1), {}},
      {1, 2, {0, 0, 0, 0}, rp::kZeroFrame, {}},
  };
  for (const Case& c : cases) {
    ReceiverOptions options;
    options.firmware_major = c.major;
    options.firmware_minor = c.minor;
    options.status = c.status;
    Rig rig(options);
    rig.line.Open();
    EXPECT_EQ(Exchange(rig.line, c.command), c.answer) << "command " << int(c.command[0]);
  }
}

TEST(ReceiverLink, AnswerComesAfterTheConfiguredDelay) {
  ReceiverOptions options;
  options.answer_delay = milliseconds(300);
  Rig rig(options);
  rig.line.Open();
  rig.line.HostSend(rp::BuildFrame(rp::CmdStatusRequest));
  // Ten bits at 19200 baud take 520833 ns, so a frame of six bytes takes 3.125 ms.
  const Duration frame_time = 6 * Duration(520833);
  // The delay counts from the arrival of the whole command. This stops 1 ms before the answer may
  // start; the next run covers that millisecond, the six bytes and 1 ms to spare.
  rig.line.RunFor(frame_time + milliseconds(299));
  EXPECT_TRUE(rig.line.ReceivedBytes().empty());
  rig.line.RunFor(frame_time + milliseconds(2));
  ASSERT_EQ(rig.line.ReceivedBytes().size(), 6u);
}

// A write is stored when both enable bytes are present in the right order. The echo comes either
// way and carries the value held afterwards, so the host learns of a refusal by comparing it with
// what it sent.
TEST(ReceiverLink, EepromStoresOnlyWithTheWriteEnablePattern) {
  Rig rig;
  rig.line.Open();
  EXPECT_EQ(Exchange(rig.line, rp::EepromWriteCommand(116, 0x80)),
            (std::vector<rp::Frame>{rp::BuildFrame(rp::FrameEepromEcho, 116, 0x80)}));
  EXPECT_EQ(Exchange(rig.line, rp::EepromWriteCommand(255, 0x12)),
            (std::vector<rp::Frame>{rp::BuildFrame(rp::FrameEepromEcho, 255, 0x12)}));
  // Without the pattern nothing is stored and the echo shows the value kept.
  EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdEepromWrite, 116, 0x33, 0x00, 0x00)),
            (std::vector<rp::Frame>{rp::BuildFrame(rp::FrameEepromEcho, 116, 0x80)}));
  // The enable bytes are swapped here. Address 117 was never written, so the echo shows its
  // initial value 0xFF.
  EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdEepromWrite, 117, 0x33, rp::kEepromWriteEnable[1],
                                              rp::kEepromWriteEnable[0])),
            (std::vector<rp::Frame>{rp::BuildFrame(rp::FrameEepromEcho, 117, 0xFF)}));
  const auto eeprom = rig.model.Eeprom();
  EXPECT_EQ(eeprom[116], 0x80);
  EXPECT_EQ(eeprom[117], 0xFF);
  EXPECT_EQ(eeprom[255], 0x12);
  const auto counters = rig.model.Counters();
  EXPECT_EQ(counters.eeprom_writes, 2u);
  EXPECT_EQ(counters.eeprom_refused, 2u);
  EXPECT_EQ(counters.echoes_sent, 4u);
}

// The command reader must find its place again after damage: two good commands behind junk, a
// wrong check and zeros are each answered, once and in order.
TEST(ReceiverLink, SkipsDamageAndCountsCommandsByType) {
  Rig rig;
  rig.line.Open();
  rp::Frame bad_check = rp::BuildFrame(rp::CmdStatusRequest);
  // The right check is 0x09; 0x08 lacks the lowest bit that a check must have.
  bad_check[5] = 0x08;
  std::vector<BYTE> bytes = {0x55, 0x81, 0x00, 0x00};  // junk, a receiver type, zeros
  Append(bytes, bad_check);
  const rp::Frame good = rp::BuildFrame(rp::CmdStatusRequest);
  Append(bytes, good);
  Append(bytes, rp::kZeroFrame);
  const rp::Frame reset = rp::BuildFrame(rp::CmdResetLink);
  Append(bytes, reset);
  rig.line.HostSend(bytes);
  rig.line.RunFor(milliseconds(100));
  const auto frames = SplitFrames(rig.line.TakeReceived());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0][0], rp::FrameStatus);
  EXPECT_EQ(frames[1][0], rp::FrameVersion);
  const auto counters = rig.model.Counters();
  EXPECT_EQ(counters.Commands(rp::CmdStatusRequest), 1u);
  EXPECT_EQ(counters.Commands(rp::CmdResetLink), 1u);
  EXPECT_EQ(counters.Commands(rp::CmdEepromWrite), 0u);
  // A lower bound, since how many bytes are given up depends on how the reader finds the next
  // command.
  EXPECT_GE(counters.bad_bytes_received, 3u);

  // A byte taken in the wrong format spoils the command it is part of.
  rig.line.SetHostSettings({CBR_9600, 8, NOPARITY, ONESTOPBIT});
  rig.line.HostSend(std::vector<BYTE>{rp::CmdStatusRequest});
  rig.line.SetHostSettings(kLink);
  // These would complete a valid status request if the first byte had been taken. No answer and
  // one line error show that it was not.
  rig.line.HostSend(std::vector<BYTE>{0, 0, 0, 0, 0x09});
  rig.line.RunFor(milliseconds(100));
  EXPECT_TRUE(rig.line.TakeReceived().empty());
  EXPECT_EQ(rig.model.Counters().host_line_errors, 1u);
}

// CTS is up from the opening, before the first command, because a host with CTS flow control could
// not send one otherwise.
TEST(ReceiverLines, CtsWhenReadyAndRlsdFollowsRts) {
  Rig rig;
  rig.line.Open();
  EXPECT_TRUE(rig.line.Cts());
  EXPECT_FALSE(rig.line.Rlsd());
  rig.line.SetRts(true);
  EXPECT_TRUE(rig.line.Rlsd());  // at once: the cable check reads it 2 ms later
  rig.line.SetRts(false);
  EXPECT_FALSE(rig.line.Rlsd());
}

TEST(ReceiverLines, CablePulledWindowSilencesEverything) {
  ReceiverOptions options;
  options.faults = {Window(FaultKind::CablePulled, seconds(1), seconds(1))};
  Rig rig(options);
  rig.line.Open();
  rig.line.RunFor(milliseconds(1500));
  // RTS goes up inside the window and stays up. When the window ends at 2 s, RLSD must therefore
  // rise without a new edge from the host.
  rig.line.SetRts(true);
  EXPECT_FALSE(rig.line.Cts());
  EXPECT_FALSE(rig.line.Rlsd());
  EXPECT_TRUE(Exchange(rig.line, rp::BuildFrame(rp::CmdStatusRequest)).empty());
  EXPECT_EQ(rig.model.Counters().Commands(rp::CmdStatusRequest), 0u);  // nothing received either
  // The end of a window is outside it: at exactly 2 s the cable is back.
  rig.line.RunUntil(seconds(2));
  EXPECT_TRUE(rig.line.Cts());
  EXPECT_TRUE(rig.line.Rlsd());
  EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdStatusRequest)).size(), 1u);
}

TEST(ReceiverLines, CtsHeldForAWindow) {
  ReceiverOptions options;
  options.faults = {Window(FaultKind::CtsHeld, seconds(1), seconds(3))};
  Rig rig(options);
  rig.line.Open();
  rig.line.RunUntil(seconds(2));
  EXPECT_FALSE(rig.line.Cts());
  rig.line.SetRts(true);
  EXPECT_TRUE(rig.line.Rlsd());  // the cable is in place
  rig.line.SetRts(false);
  rig.line.RunUntil(seconds(4));
  EXPECT_TRUE(rig.line.Cts());
  const auto& history = rig.line.ModemHistory();
  // Guards the indexing below. Entry 1 is the drop of CTS, which must come at the exact start of
  // the window and not at the next activity on the line.
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[1].at, seconds(1));
  EXPECT_EQ(history[1].lines & MS_CTS_ON, 0u);
}

// The EEPROM and the configuration in use are separate copies. A write changes the first, and the
// reset copies it into the second.
TEST(ReceiverReset, PulseTrainResetsAndTakesTheEeprom) {
  Rig rig;
  rig.line.Open();
  Exchange(rig.line, rp::EepromWriteCommand(200, 0x42));
  EXPECT_EQ(rig.model.ActiveConfiguration()[200], 0xFF);  // not before a reset
  rig.line.HostSend(rp::BuildFrame(rp::CmdStatusRequest));
  // The request takes 3.125 ms to arrive, so after 5 ms the model has it, and its answer is still
  // waiting out the answer delay.
  rig.line.RunFor(milliseconds(5));  // received, answer not yet sent
  PulseReset(rig.line, 2500);
  EXPECT_FALSE(rig.line.Cts());
  // The reset lasts 100 ms from the last edge, so CTS is checked at 99 ms and at 101 ms.
  rig.line.RunFor(milliseconds(99));
  EXPECT_FALSE(rig.line.Cts());
  rig.line.RunFor(milliseconds(2));
  EXPECT_TRUE(rig.line.Cts());
  EXPECT_TRUE(rig.line.TakeReceived().empty());  // the pending answer died with the reset
  EXPECT_EQ(rig.model.Counters().resets, 1u);
  EXPECT_EQ(rig.model.ActiveConfiguration()[200], 0x42);
  EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink)).size(), 1u);
}

TEST(ReceiverReset, NewerFirmwareTakesTheEepromAtALinkReset) {
  struct Case {
    std::uint8_t major, minor;
    std::uint8_t active_after_link_reset;
  };
  // From firmware 0.6 on, a link reset is enough to load the EEPROM. Version 1.0 is included
  // because its minor number is 0, so comparing minor numbers alone would take it for an old one.
  for (const Case& c : {Case{0, 5, 0xFF}, Case{0, 6, 0x42}, Case{1, 0, 0x42}}) {
    ReceiverOptions options;
    options.firmware_major = c.major;
    options.firmware_minor = c.minor;
    Rig rig(options);
    rig.line.Open();
    Exchange(rig.line, rp::EepromWriteCommand(200, 0x42));
    Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink));
    EXPECT_EQ(rig.model.ActiveConfiguration()[200], c.active_after_link_reset) << int(c.major) << "." << int(c.minor);
    PulseReset(rig.line, 2500);
    rig.line.RunFor(milliseconds(200));
    EXPECT_EQ(rig.model.ActiveConfiguration()[200], 0x42);  // a hardware reset always does
  }
}

TEST(ReceiverReset, CableChecksAndShortTrainsDoNotReset) {
  Rig rig;
  rig.line.Open();
  // One pulse short of a reset. The count must not carry over to the cable checks that follow, or
  // their first pulse would complete the train.
  PulseReset(rig.line, static_cast<int>(rxemu::ReceiverModel::kResetPulses) - 1);
  rig.line.RunFor(seconds(1));
  // Cable checks: RTS up for 2 ms before every write, here as fast as EEPROM
  // programming writes (every 25 ms), then as an idle link's (every 2 s).
  for (const Duration gap : {milliseconds(23), milliseconds(1998)}) {
    // Two hundred checks in each rhythm give pulses that were wrongly added up ample chance to
    // reach a reset.
    for (int i = 0; i < 200; ++i) {
      rig.line.SetRts(true);
      rig.line.RunFor(milliseconds(2));
      rig.line.SetRts(false);
      rig.line.RunFor(gap);
    }
    // A long pulse within a train starts the count again.
    PulseReset(rig.line, 60);
    rig.line.SetRts(true);
    rig.line.RunFor(milliseconds(2));
    rig.line.SetRts(false);
    PulseReset(rig.line, 60);
    rig.line.RunFor(seconds(1));
  }
  EXPECT_TRUE(rig.line.Cts());
  EXPECT_EQ(rig.model.Counters().resets, 0u);
}

// A DTR pulse of 90 ms makes the receiver let go of the link: CTS drops and commands go
// unanswered. Waiting does not end this state, so both ways back, identification and hardware
// reset, are tried on a fresh model.
TEST(ReceiverRelease, DtrPulseReleasesUntilIdentificationOrReset) {
  for (const bool by_reset : {false, true}) {
    Rig rig;
    rig.line.Open();
    rig.line.SetDtr(true);
    rig.line.RunFor(milliseconds(90));
    rig.line.SetDtr(false);
    EXPECT_FALSE(rig.line.Cts());
    rig.line.RunFor(seconds(2));
    EXPECT_FALSE(rig.line.Cts());
    EXPECT_TRUE(Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink)).empty());
    EXPECT_EQ(rig.model.Counters().releases, 1u);
    if (by_reset) {
      PulseReset(rig.line, 2500);
      rig.line.RunFor(milliseconds(200));
    } else {
      // The detection sequence ends by restoring the link format, so the exchange after it needs
      // no further setup.
      EXPECT_EQ(RunDetection(rig.line).all, kDefaultId);
    }
    EXPECT_TRUE(rig.line.Cts()) << by_reset;
    EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink)).size(), 1u) << by_reset;
  }
}

// A feed of `frames` FLEX frames of three words and an end-of-frame status packet.
std::shared_ptr<std::vector<std::uint32_t>> FlexFeed(unsigned frames) {
  auto words = std::make_shared<std::vector<std::uint32_t>>();
  for (unsigned f = 0; f < frames; ++f) {
    // The words differ from each other: frame 1, word 2 is 0x01000102. With the status packet a
    // FLEX frame has four words, which the expected counts below rely on.
    for (unsigned w = 0; w < 3; ++w) words->push_back(0x01000000u | (f << 8) | w);
    words->push_back(rxemu::StatusPacketWord(0x8014, static_cast<std::uint8_t>(f)));
  }
  return words;
}

// Drops answers such as version frames and keeps the data words in the order they arrived.
std::vector<std::uint32_t> DataWords(const std::vector<rp::Frame>& frames) {
  std::vector<std::uint32_t> words;
  for (const auto& f : frames) {
    if (f[0] == rp::FrameData) words.push_back(rp::DataWord(f));
  }
  return words;
}

TEST(ReceiverFeed, FlexFramesEveryFramePeriodFromTheLinkReset) {
  ReceiverOptions options;
  options.feed = FlexFeed(5);
  Rig rig(options);
  rig.line.Open();
  rig.line.RunFor(seconds(10));
  EXPECT_EQ(rig.model.Counters().DataFrames(), 0u);  // waits for the link
  rig.line.HostSend(rp::BuildFrame(rp::CmdResetLink));
  // The feed starts when the last byte of the link reset has arrived, one frame time after it was
  // sent.
  const Duration t0 = rig.line.Now() + 6 * Duration(520833);
  // FLEX frames start 1.875 s apart, at 0, 1.875 and 3.75 s from there. Just before the third, two
  // frames of four words are in. By 3.8 s the third is complete too, since its four words need
  // about 12.5 ms.
  rig.line.RunUntil(t0 + milliseconds(3749));
  EXPECT_EQ(DataWords(SplitFrames(rig.line.ReceivedValues())).size(), 8u);
  rig.line.RunUntil(t0 + milliseconds(3800));
  EXPECT_EQ(DataWords(SplitFrames(rig.line.ReceivedValues())).size(), 12u);
  // Five FLEX frames are over long before a minute has passed, so exact equality also shows that
  // the feed stops at its end instead of repeating.
  rig.line.RunUntil(t0 + seconds(60));
  const auto words = DataWords(SplitFrames(rig.line.TakeReceived()));
  EXPECT_EQ(words, *options.feed);
  EXPECT_EQ(rig.model.Counters().data_frames_clean, 20u);
}

TEST(ReceiverFeed, LoopPacketsPerSecondAndZeroBytes) {
  ReceiverOptions options;
  auto words = std::make_shared<std::vector<std::uint32_t>>();
  for (std::uint32_t i = 0; i < 20; ++i) words->push_back(0x02000000u + i);
  options.feed = words;
  options.pacing = rxemu::Pacing::PacketsPerSecond;
  options.packets_per_second = 10;
  options.feed_end = rxemu::FeedEnd::Loop;
  options.zero_bytes_between = 2;
  options.answer_delay = milliseconds(0);
  Rig rig(options);
  rig.line.Open();
  // With a wait of 0 this just queues the command; no simulated time passes until the next line.
  Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink), Duration{0});
  // Stopping halfway between two steps keeps the count clear of the time that the command itself
  // takes on the line.
  rig.line.RunFor(milliseconds(4950));
  const auto bytes = rig.line.TakeReceived();
  const auto frames = SplitFrames(bytes);
  const auto got = DataWords(frames);
  ASSERT_EQ(got.size(), 50u);  // steps at 0, 0.1, ..., 4.9 s
  // Fifty steps go through the 20 words two and a half times, so the index wraps twice.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], (*words)[i % 20]) << i;
  // Version frame plus 50 data frames of 6 bytes and 2 zeros each.
  EXPECT_EQ(bytes.size(), 6u + 50u * 8u);
}

TEST(ReceiverFeed, IdleChannelSendsStatusPackets) {
  ReceiverOptions options;
  options.idle_status = true;
  options.idle_status_word = 0x0014;  // responding, no carrier
  Rig rig(options);
  rig.line.Open();
  Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink), Duration{0});
  // One millisecond short of three FLEX frame periods: packets go out at the start of each period,
  // and the fourth is not yet due.
  rig.line.RunFor(milliseconds(1875 * 3 - 1));
  const auto got = DataWords(SplitFrames(rig.line.TakeReceived()));
  ASSERT_EQ(got.size(), 3u);
  // The FLEX frame number is placed from bit 16 up and the idle status word stays in the low half,
  // so the second packet is 0x7F810014.
  for (std::uint32_t f = 0; f < 3; ++f) EXPECT_EQ(got[f], 0x7F800014u | (f << 16));
}

TEST(ReceiverFeed, FramesCountedByFaultWindowAndDroppedWhileUnable) {
  ReceiverOptions options;
  auto words = std::make_shared<std::vector<std::uint32_t>>(100, 0x03000000u);
  options.feed = words;
  options.pacing = rxemu::Pacing::PacketsPerSecond;
  options.packets_per_second = 10;
  // Open at 0, reset link at 0: steps at 0.0 .. 9.9 s.
  options.faults = {Window(FaultKind::CtsHeld, seconds(2), seconds(2)),
                    Window(FaultKind::CablePulled, seconds(6), seconds(1))};
  Rig rig(options);
  rig.line.Open();
  rig.line.HostSend(rp::BuildFrame(rp::CmdResetLink));
  // The last step is due shortly after 9.9 s, so 20 s sees the whole feed through.
  rig.line.RunFor(seconds(20));
  const auto counters = rig.model.Counters();
  // A held CTS does not stop data from the receiver: the 20 steps from 2 to 4 s are sent and
  // counted as in a fault. The 10 steps during the pulled cable are lost. That leaves 70 clean
  // frames, and the host sees 70 + 20 = 90.
  EXPECT_EQ(counters.packets_dropped, 10u);
  EXPECT_EQ(counters.data_frames_in_fault, 20u);
  EXPECT_EQ(counters.data_frames_clean, 70u);
  EXPECT_EQ(DataWords(SplitFrames(rig.line.TakeReceived())).size(), 90u);
}

// A feed faster than the line leaves frames queued; whatever drops the line's
// bytes must count every frame it cuts, whole or in part, and no other.
TEST(ReceiverFeed, FramesLeftOnTheLineByADropAreCountedAsCutOff) {
  struct Case {
    const char* name;
    Duration drop_at;
    unsigned zero_bytes;
    bool by_reset;  // else by a pulled cable
  };
  std::vector<Case> cases;
  // Drop times a fraction of a frame apart, so the drop falls on each byte
  // of a frame and of the zero bytes after it.
  for (unsigned zeros : {0u, 2u}) {
    for (int k = 0; k < 8; ++k) {
      cases.push_back({"cable", std::chrono::microseconds(150000 + 521 * k), zeros, false});
    }
  }
  cases.push_back({"reset", milliseconds(150), 1, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " at " << c.drop_at.count() << " ns, " << c.zero_bytes
                                    << " zero bytes");
    ReceiverOptions options;
    options.feed = std::make_shared<std::vector<std::uint32_t>>(100, 0x03123456u);
    options.pacing = rxemu::Pacing::PacketsPerSecond;
    options.packets_per_second = 1000;  // the line carries 320
    options.zero_bytes_between = c.zero_bytes;
    if (!c.by_reset) options.faults = {Window(FaultKind::CablePulled, c.drop_at, seconds(1))};
    Rig rig(options);
    rig.line.Open();
    rig.line.HostSend(rp::BuildFrame(rp::CmdResetLink));
    rig.line.RunUntil(c.drop_at);
    if (c.by_reset) PulseReset(rig.line, rxemu::ReceiverModel::kResetPulses);
    rig.line.RunFor(seconds(2));
    const auto counters = rig.model.Counters();
    const auto whole = DataWords(SplitFrames(rig.line.TakeReceived())).size();
    EXPECT_EQ(counters.data_frames_clean, 100u);
    EXPECT_GT(counters.data_frames_cut, 10u);
    EXPECT_EQ(whole + counters.data_frames_cut, counters.data_frames_clean);
  }
}

TEST(ReceiverFaults, AnswerFaults) {
  struct Case {
    Fault fault;
    rp::Frame command;
    std::vector<rp::Frame> answer;
  };
  Fault restart = Window(FaultKind::StatusFault, Duration{0});
  restart.status1 = 2;
  restart.status2 = 0x24;
  Fault fault3 = restart;
  fault3.status1 = 3;
  fault3.status2 = 0x31;
  Fault fault4 = restart;
  fault4.status1 = 4;
  fault4.status2 = 0x07;
  // Silence suppresses each kind of answer, while a status fault changes status reports and leaves
  // the version answer alone. The two echo faults affect what the host is told and not what is
  // stored.
  const Case cases[] = {
      {Window(FaultKind::Silence, Duration{0}), rp::BuildFrame(rp::CmdResetLink), {}},
      {Window(FaultKind::Silence, Duration{0}), rp::BuildFrame(rp::CmdStatusRequest), {}},
      {Window(FaultKind::Silence, Duration{0}), rp::EepromWriteCommand(5, 5), {}},
      {restart, rp::BuildFrame(rp::CmdStatusRequest), {rp::BuildFrame(rp::FrameStatus, 2, 0x24)}},
      {fault3, rp::BuildFrame(rp::CmdStatusRequest), {rp::BuildFrame(rp::FrameStatus, 3, 0x31)}},
      {fault4, rp::BuildFrame(rp::CmdStatusRequest), {rp::BuildFrame(rp::FrameStatus, 4, 0x07)}},
      {fault4, rp::BuildFrame(rp::CmdResetLink), {rp::BuildFrame(rp::FrameVersion, 1, 2)}},
      {Window(FaultKind::WrongEcho, Duration{0}), rp::EepromWriteCommand(9, 0x80),
       {rp::BuildFrame(rp::FrameEepromEcho, 9, 0x7F)}},
      {Window(FaultKind::MissingEcho, Duration{0}), rp::EepromWriteCommand(9, 0x80), {}},
  };
  for (const Case& c : cases) {
    ReceiverOptions options;
    options.faults = {c.fault};
    Rig rig(options);
    rig.line.Open();
    EXPECT_EQ(Exchange(rig.line, c.command), c.answer)
        << rxemu::FaultName(c.fault.kind) << " command " << int(c.command[0]);
    // The command counts as received even where the fault keeps the answer back.
    EXPECT_EQ(rig.model.Counters().Commands(c.command[0]), 1u);
    if (c.command[0] == rp::CmdEepromWrite) {
      EXPECT_EQ(rig.model.Eeprom()[c.command[1]], c.command[2]);  // stored whatever the echo
    }
  }
}

// A lasting fault is in every status report of its window; a passing one
// only in the first.
TEST(ReceiverFaults, APassingStatusFaultIsReportedOnce) {
  for (const bool once : {false, true}) {
    Fault fault = Window(FaultKind::StatusFault, Duration{0});
    fault.status1 = 4;
    fault.status2 = 0x07;
    fault.once = once;
    ReceiverOptions options;
    options.faults = {fault};
    Rig rig(options);
    rig.line.Open();
    const rp::Frame faulty = rp::BuildFrame(rp::FrameStatus, 4, 0x07);
    const rp::Frame normal = rp::BuildFrame(rp::FrameStatus, 0, 0);
    EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdStatusRequest)), std::vector<rp::Frame>{faulty}) << once;
    // The first request is the same in both rounds. These two show the difference: a passing fault
    // has been used up by then, although its window is still open.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Exchange(rig.line, rp::BuildFrame(rp::CmdStatusRequest)), std::vector<rp::Frame>{once ? normal : faulty})
          << once;
    }
  }
}

// Silence holds back answers to commands but not the feed, and the silenced link reset still
// starts that feed.
TEST(ReceiverFaults, SilenceEndsWithItsWindowAndDataStillFlows) {
  ReceiverOptions options;
  options.idle_status = true;
  options.faults = {Window(FaultKind::Silence, Duration{0}, seconds(5))};
  Rig rig(options);
  rig.line.Open();
  const auto during = Exchange(rig.line, rp::BuildFrame(rp::CmdResetLink));
  EXPECT_TRUE(DataWords(during).size() == 1u && during.size() == 1u);  // a status packet, no version
  rig.line.RunUntil(seconds(5));
  // Idle packets are due about every 1.875 s from the reset, near 3.75 and 5.63 s, so none falls
  // into these 100 ms and the status answer stands alone.
  const auto after = Exchange(rig.line, rp::BuildFrame(rp::CmdStatusRequest));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][0], rp::FrameStatus);
}

// Both kinds act at the start of the window and then once a second while it lasts. The end is
// excluded, so 1 s + 3 s gives errors at 1, 2 and 3 s but not at 4.
TEST(ReceiverFaults, LineErrorsAndJunkOncePerSecondInTheirWindows) {
  ReceiverOptions options;
  Fault errors = Window(FaultKind::LineErrors, seconds(1), seconds(3));
  errors.param = CE_FRAME | CE_OVERRUN;
  Fault junk = Window(FaultKind::JunkBytes, seconds(10), seconds(2));
  // The number of bytes in each burst, so two bursts make ten.
  junk.param = 5;
  options.faults = {errors, junk};
  Rig rig(options);
  rig.line.Open();
  rig.line.RunUntil(seconds(20));
  const auto& injected = rig.line.InjectedErrors();
  EXPECT_EQ(injected.size(), 3u);  // at 1, 2 and 3 s
  for (DWORD e : injected) EXPECT_EQ(e, CE_FRAME | CE_OVERRUN);
  const auto bytes = rig.line.TakeReceived();
  EXPECT_EQ(bytes.size(), 10u);  // at 10 and 11 s
  // Junk avoids the range of frame types, so the host cannot mistake one of these bytes for the
  // start of a frame.
  for (BYTE b : bytes) EXPECT_FALSE(b >= rp::kFirstFrameType && b <= rp::kLastFrameType) << int(b);
  EXPECT_TRUE(SplitFrames(bytes).empty() || !rp::IsValidFrame(SplitFrames(bytes)[0]));
  EXPECT_EQ(rig.model.Counters().junk_bytes_sent, 10u);
}

TEST(ReceiverModelState, FeedStepsDueWhileClosedAreDroppedNotBurst) {
  ReceiverOptions options;
  options.feed = std::make_shared<std::vector<std::uint32_t>>(1000, 0x04000000u);
  options.pacing = rxemu::Pacing::PacketsPerSecond;
  options.packets_per_second = 10;
  Rig rig(options);
  rig.line.Open();
  rig.line.HostSend(rp::BuildFrame(rp::CmdResetLink));
  // Twenty steps have gone out by 1.95 s. The closed time up to 11.95 s covers the next 100, which
  // are counted as dropped.
  rig.line.RunFor(milliseconds(1950));
  rig.line.Close();
  rig.line.RunFor(seconds(10));
  rig.line.Open();
  // Clears what arrived before the close, so that the count below holds just what came after the
  // new opening.
  rig.line.TakeReceived();
  rig.line.RunFor(milliseconds(100));
  EXPECT_EQ(DataWords(SplitFrames(rig.line.TakeReceived())).size(), 1u);  // the step due now, no backlog
  const auto counters = rig.model.Counters();
  // The twenty frames from before the close and the one after it.
  EXPECT_EQ(counters.DataFrames(), 21u);
  EXPECT_EQ(counters.packets_dropped, 100u);
}

// The model stands for a device that keeps running while the host's port is closed, so its EEPROM
// and its counters carry over to the next opening.
TEST(ReceiverModelState, OutlivesAClose) {
  Rig rig;
  rig.line.Open();
  Exchange(rig.line, rp::EepromWriteCommand(7, 0x77));
  rig.line.Close();
  rig.line.Open();
  EXPECT_TRUE(rig.line.Cts());  // outputs set again for the new open
  EXPECT_EQ(rig.model.Eeprom()[7], 0x77);
  EXPECT_EQ(Exchange(rig.line, rp::EepromWriteCommand(7, 0x78)).size(), 1u);
  EXPECT_EQ(rig.model.Counters().Commands(rp::CmdEepromWrite), 2u);
}

}  // namespace
}  // namespace rxemu_test

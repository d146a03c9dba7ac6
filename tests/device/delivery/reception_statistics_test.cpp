// Reception statistics: packet kinds, the 42950 rule, notices per snapshot, the quality average, the log dump.
#include "delivery/reception_statistics.h"

#include "delivery/message_outcome.h"
#include "delivery/quality_average.h"
#include "delivery_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace recvdev;

namespace {

using delivery_test::Bytes;
using delivery_test::RecordingHost;
using delivery_test::Window;
using testing::ElementsAre;
using testing::IsEmpty;

// Feeds packed words and message categories into ReceptionStatistics and compares its counters,
// posted notices and log lines with the expected ones. The fixture's helpers pass the input on,
// and the recording host catches what the statistics post and log. Phase and packet counters are
// separate blocks, each with its own snapshot and notice. The remaining tests drive QualityAverage
// directly and check how attribute bytes become a message category and an indicator.
constexpr std::uint32_t kErrorFlag = 1u << 23;

// The id fills bits 24 to 31, the phase bits 21 and 22, and the error flag bit 23. Phase must stay
// within 0 to 3, since 4 would set bit 23 and pass for an error. Word(40, 1, true) is 0x28000000 +
// 0x200000 + 0x800000 = 0x28A00000.
std::uint32_t Word(BYTE id, int phase, bool error = false) {
  return (static_cast<std::uint32_t>(id) << 24) | (static_cast<std::uint32_t>(phase) << 21) | (error ? kErrorFlag : 0);
}

class StatisticsTest : public testing::Test {
 protected:
  void Count(std::uint32_t word) {
    auto bytes = Bytes(word);
    stats.CountPacket(bytes.data(), host);
  }
  void CountMessages(int n, MessageCategory category) {
    for (int i = 0; i < n; ++i) stats.CountMessage(category, host);
  }

  RecordingHost host;
  ReceptionStatistics stats;
};

TEST_F(StatisticsTest, EachPacketKindHasItsCounter) {
  struct Case {
    std::uint32_t word;
    std::vector<size_t> counters;  // besides counter 0
    bool reserved_line;
  };
  // Ids 2 and 87 are the edges of the range counted per phase; 88 already lands in the reserved
  // counter. A word in that range raises counter 3 + phase, and an error also raises 7 + phase: id
  // 40 on phase 1 with an error gives 4 and 8.
  const std::vector<Case> cases = {
      {Word(0x00, 0), {1}, false},
      {Word(0x00, 0, true), {1}, false},  // the error flag counts only on word packets
      {Word(0x01, 3), {2}, false},
      {Word(2, 0), {3}, false},
      {Word(87, 3), {6}, false},
      {Word(40, 1, true), {4, 8}, false},
      {Word(2, 2, true), {5, 9}, false},
      {Word(87, 3, true), {6, 10}, false},
      {Word(88, 0), {11}, true},
      {Word(0x7E, 0), {11}, true},
      {Word(0x7F, 0), {12}, false},
      {Word(0x80, 0), {11}, true},
      {Word(0xFE, 1), {11}, true},
      {Word(0xFF, 0), {13}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    RecordingHost local_host;
    ReceptionStatistics local;
    auto bytes = Bytes(c.word);
    local.CountPacket(bytes.data(), local_host);
    PhaseCounters expected;
    expected.values[0] = 1;
    for (size_t i : c.counters) expected.values[i] = 1;
    EXPECT_EQ(local.Phase().values, expected.values);
    if (c.reserved_line) {
      EXPECT_THAT(local_host.LogLines(), ElementsAre("ERROR: Received Reserved Packet"));
    } else {
      EXPECT_THAT(local_host.LogLines(), IsEmpty());
    }
  }
}

TEST_F(StatisticsTest, ThePhaseErrorLimitClearsEveryPhaseCounter) {
  Count(Word(0x7F, 0));
  Count(Word(10, 0, true));
  // Starting at 1 stops one word short of the limit, at 42949 errors on phase C. With the phase A
  // error above, the errors already sum to 42950 and nothing is reset, so the limit applies to one
  // phase and not to the sum.
  for (DWORD i = 1; i < ReceptionStatistics::kPhaseErrorLimit; ++i) Count(Word(30, 2, true));
  EXPECT_EQ(stats.Phase().values[9], ReceptionStatistics::kPhaseErrorLimit - 1);
  EXPECT_THAT(host.LogLines(), IsEmpty());

  Count(Word(30, 2, true));  // the 42950th error of phase C
  // The word that reaches the limit is wiped as well: counter 0 is back at 0, not 1.
  EXPECT_EQ(stats.Phase().values, PhaseCounters{}.values);
  EXPECT_THAT(host.LogLines(), ElementsAre("Resetting phase statistics"));
  Count(Word(30, 2, true));
  EXPECT_EQ(stats.Phase().values[0], 1u);
  EXPECT_EQ(stats.Phase().values[9], 1u);
}

TEST_F(StatisticsTest, NoticesArePostedOncePerSnapshot) {
  Count(Word(1, 0));
  Count(Word(2, 0));
  CountMessages(3, MessageCategory::Good);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPhaseChanged), 1u);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPacketChanged), 1u);

  PhaseCounters phase;
  PacketCounters packets;
  stats.TakePhaseSnapshot(phase);
  // The second reading still gives the full counts checked below, so a snapshot does not clear its
  // block.
  stats.TakePhaseSnapshot(phase);
  stats.TakePacketSnapshot(packets);
  stats.TakePacketSnapshot(packets);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPhaseChanged), 1u);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPacketChanged), 1u);
  EXPECT_EQ(phase.values[0], 2u);
  EXPECT_EQ(packets.values[0], 3u);

  // A snapshot of one block re-arms only that block's notice.
  Count(Word(1, 0));
  CountMessages(1, MessageCategory::Good);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPhaseChanged), 2u);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPacketChanged), 2u);
  stats.TakePhaseSnapshot(phase);
  Count(Word(1, 0));
  CountMessages(1, MessageCategory::Good);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPhaseChanged), 3u);
  // The packet block has not been read since its second notice, so this message is counted without
  // a new one.
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPacketChanged), 2u);

  // Resets re-arm too.
  stats.ResetPacketCounters();
  CountMessages(1, MessageCategory::Good);
  EXPECT_EQ(host.Count(Window::Status, StatusMsgPacketChanged), 3u);
}

TEST_F(StatisticsTest, QualityFollowsTheLastHundredMessages) {
  CountMessages(50, MessageCategory::ReceptionErrors);
  EXPECT_EQ(stats.Packets().values[5], 0u);
  CountMessages(50, MessageCategory::Good);
  // A reception error is a sample of 0 and a good message one of 10000, so 50 of each give 500000
  // / 100 = 5000.
  EXPECT_EQ(stats.Packets().values[5], 5000u);
  CountMessages(25, MessageCategory::Incomplete);  // only reception errors lower the quality
  // The oldest 25 errors have left the window. It holds 25 errors and 75 other messages, so the
  // average is 750000 / 100 = 7500.
  EXPECT_EQ(stats.Packets().values[5], 7500u);
  CountMessages(25, MessageCategory::ProtocolError);
  EXPECT_EQ(stats.Packets().values[5], 10000u);
  // Counters 0 and 6 agree here. They part at ResetSignalMeasurement below, which zeroes 6 and
  // leaves 0 alone.
  EXPECT_EQ(stats.Packets().values, (std::array<DWORD, 7>{150, 50, 50, 25, 25, 10000, 150}));

  // Resetting the counters keeps the samples: one error in the last hundred.
  stats.ResetPacketCounters();
  CountMessages(1, MessageCategory::ReceptionErrors);
  EXPECT_EQ(stats.Packets().values, (std::array<DWORD, 7>{1, 0, 1, 0, 0, 9900, 1}));

  // A new measurement forgets them.
  stats.ResetSignalMeasurement();
  EXPECT_EQ(stats.Packets().values[5], 0u);
  EXPECT_EQ(stats.Packets().values[6], 0u);
  EXPECT_EQ(stats.Packets().values[0], 1u);
  CountMessages(1, MessageCategory::Good);
  EXPECT_EQ(stats.Packets().values[5], 10000u);
  EXPECT_EQ(stats.Packets().values[6], 1u);
}

TEST(QualityAverageTest, SamplesOutOfRangeAreRefused) {
  QualityAverage average;
  average.Add(10000);
  average.Add(0);
  EXPECT_THROW(average.Add(10001), tagTMAError);
  EXPECT_EQ(average.Held(), 2u);
  EXPECT_EQ(average.Average(), 5000u);
  for (int i = 0; i < 199; ++i) average.Add(i % 2 ? 3 : 4);  // wraps the ring twice
  EXPECT_EQ(average.Held(), 100u);
  EXPECT_EQ(average.Average(), 3u);  // 50 of 3 and 50 of 4: 350 / 100
}

TEST_F(StatisticsTest, TheDumpWritesEveryCounterWithTheErrorRate) {
  struct Rate {
    DWORD words;
    DWORD errors;
    const char* text;
  };
  // Phases A to D.
  const Rate rates[4] = {{7, 3, "42.85%"}, {3, 3, "100.00%"}, {20001, 1, "0.00%"}, {10000, 1, "0.01%"}};
  for (int phase = 0; phase < 4; ++phase) {
    // The first words of each phase carry the error flag, and such a word counts in both Total and
    // Err. Phase A therefore sends 7 words, not 10, and its 3 / 7 = 42.857% is cut to 42.85, not
    // rounded.
    for (DWORD i = 0; i < rates[phase].words; ++i) Count(Word(20, phase, i < rates[phase].errors));
  }
  // The phases sent 7 + 3 + 20001 + 10000 = 30011 words. These four packets bring the dump's Data
  // figure to 30015, because it is counter 0 and takes in the other kinds too.
  Count(Word(0, 0));
  Count(Word(1, 0));
  Count(Word(1, 0));
  Count(Word(0x7F, 0));
  CountMessages(4, MessageCategory::Good);
  CountMessages(3, MessageCategory::ReceptionErrors);
  CountMessages(2, MessageCategory::ProtocolError);
  CountMessages(1, MessageCategory::Incomplete);

  RecordingHost dump_host;
  stats.WriteToLog(dump_host.Log(), 5);
  EXPECT_THAT(dump_host.LogLines(),
              ElementsAre("Words: Data 30015   Status 1   Addr 2   Info 1",
                          "Phase A:  Total 7    Err 3    % Error 42.85%", "Phase B:  Total 3    Err 3    % Error 100.00%",
                          "Phase C:  Total 20001    Err 1    % Error 0.00%",
                          "Phase D:  Total 10000    Err 1    % Error 0.01%",
                          "Pkts: Good 4   Err 3   Prot Err 2   Inc 1", "Activation Status 5"));
}

TEST(MessageOutcomeTest, CategoryAndIndicatorFromTheAttributes) {
  struct Case {
    BYTE status;       // attribute byte 10
    BYTE error_words;  // attribute byte 11
    SignatureCheck signature;
    MessageCategory category;
    DWORD indicator;
  };
  using S = SignatureCheck;
  using C = MessageCategory;
  // Word errors decide first, then bits 0x04, 0x08, 0x10 and 0x20 make the message incomplete, and
  // only after that do 0x40 alone or a failed signature mean a protocol error. So 0x50 with a
  // failed signature is still Incomplete. The indicator is the number of word errors, 0 for a good
  // message, and 0xFFFF for the other failures.
  const std::vector<Case> cases = {
      {0x80, 0, S::Passed, C::Good, 0},
      {0x80, 0, S::Failed, C::ProtocolError, 0xFFFF},
      {0xC0, 0, S::Passed, C::ProtocolError, 0xFFFF},           // damaged
      {0xC0, 3, S::Passed, C::ReceptionErrors, 3},              // word errors
      {0x44, 3, S::Failed, C::ReceptionErrors, 3},              // errors win over incomplete
      {0x44, 0, S::Passed, C::Incomplete, 0xFFFF},              // flushed early
      {0x50, 0, S::Failed, C::Incomplete, 0xFFFF},              // timed out
      {0x48, 0, S::Passed, C::Incomplete, 0xFFFF},              // assignment expired
      {0x60, 0, S::Passed, C::Incomplete, 0xFFFF},              // fragment sequence
      {0x80, 255, S::Passed, C::ReceptionErrors, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.status) << " errors " << int(c.error_words));
    BYTE attributes[14] = {};
    attributes[10] = c.status;
    attributes[11] = c.error_words;
    const MessageOutcome outcome = ClassifyMessage(attributes, c.signature);
    EXPECT_EQ(outcome.category, c.category);
    EXPECT_EQ(outcome.indicator, c.indicator);
  }
  // Indexed by vector type: 0 and 5 give kind 2, types 3, 4 and 7 give kind 1, the rest kind 0.
  const DWORD kinds[8] = {2, 0, 0, 1, 1, 2, 0, 1};
  for (BYTE type = 0; type < 8; ++type) EXPECT_EQ(MessageKindOf(static_cast<pagestack::VectorType>(type)), kinds[type]) << int(type);
}

}  // namespace

// MessageManager through the real paging stack: delivery records, queue limits, status reports, runtime events, sessions.
#include "delivery/message_manager.h"

#include "delivery_fixture.h"

#include <flexgen/message.h>
#include <flexgen/packet.h>
#include <flexgen/stream.h>
#include <pagestack/pagestack.h>
#include <winplat/time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

using delivery_test::ManagerTest;
using delivery_test::RecordingHost;
using delivery_test::Window;
using flexgen::Address;
using flexgen::FrameBuilder;
using flexgen::MessageOptions;
using testing::ElementsAre;
using testing::IsEmpty;

using Lines = std::vector<std::string>;

// Takes the length from the record instead of looking for a terminator, so the comparison also
// checks that length.
std::string TextOf(const QueuedMessage& message) {
  return std::string(reinterpret_cast<const char*>(message.Text()), message.Info()->length);
}

// Builds a stream of a single frame, lets fill add its messages, and returns the packet words
// ready for Feed.
std::vector<std::uint32_t> OneFrame(const std::function<void(FrameBuilder&)>& fill, std::uint8_t number = 0) {
  flexgen::Stream stream;
  fill(stream.Frame(number));
  return stream.Words();
}

// One message and the record expected for it. kind and indicator are compared with the fields of
// the delivered record, and category_counter names the one counter of 1 to 4 that must rise.
struct DeliveryCase {
  const char* name;
  std::function<void(FrameBuilder&)> fill;
  std::string text;
  DWORD kind;
  DWORD indicator;
  size_t category_counter;  // packet counter index 1..4
};

TEST_F(ManagerTest, DeliversEachKindOfMessageWithItsRecordAndCategory) {
  const std::string hello = "HELLO WORLD";
  MessageOptions bad_signature;
  // Flipping one bit guarantees a mismatch with the real signature. The cast is needed because the
  // XOR yields an int.
  bad_signature.signature = static_cast<std::uint8_t>(flexgen::AlphaSignature(hello) ^ 0x01);
  MessageOptions three_errors;
  // Marks three words of the message as received with errors, which must come back as an error
  // indicator of 3.
  three_errors.error_words = {2, 3, 4};
  const std::vector<std::uint16_t> binary = {0x41, 0x42};

  // Damaged messages are still delivered with their full text; only the indicator and the category
  // tell them apart. A failed signature gives 0xFFFF instead of a count of error words.
  const std::vector<DeliveryCase> cases = {
      {"alphanumeric", [&](FrameBuilder& f) { f.Alpha(Address::Short(0), hello); }, hello, 2, 0, 1},
      {"address only", [](FrameBuilder& f) { f.AddressOnly(Address::Short(0)); }, "", 2, 0, 1},
      {"numeric", [](FrameBuilder& f) { f.Numeric(Address::Short(0), "5551234"); }, "5551234", 1, 0, 1},
      {"binary", [&](FrameBuilder& f) { f.Binary(Address::Short(0), binary, 8); }, "AB", 0, 0, 1},
      {"three error words", [&](FrameBuilder& f) { f.Alpha(Address::Short(0), hello, three_errors); }, hello, 2, 3,
       2},
      {"signature fails", [&](FrameBuilder& f) { f.Alpha(Address::Short(0), hello, bad_signature); }, hello, 2,
       0xFFFF, 3},
  };

  StartStack();
  const tagWIRELESS_SOURCE source = Source(1234, 0x55, 7);
  ASSERT_EQ(manager.AddSource(&source), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The session runs on through all cases, so each case is judged by the difference between two
    // snapshots, not by absolute values.
    PacketCounters before;
    manager.TakePacketSnapshot(before);
    // Drops the notes of earlier cases, so that the count of 1 below belongs to this message
    // alone.
    host.ClearPosts();
    Feed(OneFrame(c.fill));

    auto messages = TakeAll();
    ASSERT_EQ(messages.size(), 1u);
    const tagWIRELESS_MESSINFO& info = *messages[0]->Info();
    EXPECT_EQ(TextOf(*messages[0]), c.text);
    EXPECT_EQ(info.size, 28u);
    EXPECT_EQ(info.length, c.text.size());
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.source_primary, 1234u);
    EXPECT_EQ(info.source_secondary, 0x55u);
    EXPECT_EQ(info.error_indicator, c.indicator);
    EXPECT_EQ(info.reserved, 0u);
    EXPECT_EQ(host.Count(Window::Notify, WM_USER), 1u);

    PacketCounters after;
    manager.TakePacketSnapshot(after);
    // Checks the other categories too: a message counted twice, or in the wrong category, fails
    // here. Counter 0 rises for each message whatever its category.
    for (size_t i = 1; i <= 4; ++i) {
      EXPECT_EQ(after.values[i] - before.values[i], i == c.category_counter ? 1u : 0u) << "counter " << i;
    }
    EXPECT_EQ(after.values[0] - before.values[0], 1u);
  }
  // Nothing went wrong on the way, so nothing was logged.
  EXPECT_THAT(host.LogLines(), IsEmpty());
}

TEST_F(ManagerTest, MessagesCarryTheIdentificationOfTheirSlot) {
  StartStack();
  // The sources take slots 0, 1 and 2 in the order they are added. Deleting slot 1 leaves a gap
  // and does not move the third source down, so address 2 still means source 300.
  const auto a = Source(100, 1), b = Source(200, 2), c = Source(300, 3);
  for (const auto* s : {&a, &b, &c}) ASSERT_EQ(manager.AddSource(s), 0);
  ASSERT_EQ(manager.DeleteSourceAt(1), 0);
  EXPECT_EQ(manager.SourceCount(), 2);
  LONG position = -1;
  ASSERT_EQ(manager.FirstSourcePosition(&position), 0);
  EXPECT_EQ(position, 0);
  // Stepping on from 0 passes over the empty slot 1. At the end the call returns -1 and leaves the
  // position at 2.
  ASSERT_EQ(manager.NextSourcePosition(&position), 0);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(manager.NextSourcePosition(&position), -1);
  EXPECT_EQ(position, 2);

  // Slot 1 was deleted and slot 20 never filled, so two of the three messages are dropped, each
  // with its own log line. Only the one for slot 2 is queued.
  Feed(OneFrame([](FrameBuilder& f) {
    f.Alpha(Address::Short(2), "FOR C").Alpha(Address::Short(1), "FOR B").Alpha(Address::Short(20), "FOR NONE");
  }));
  auto messages = TakeAll();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(TextOf(*messages[0]), "FOR C");
  EXPECT_EQ(messages[0]->Info()->source_primary, 300u);
  EXPECT_EQ(messages[0]->Info()->source_secondary, 3u);
  EXPECT_THAT(host.LogLines(),
              ElementsAre("ERROR: Msg source retrieval failure", "ERROR: Msg source retrieval failure"));
  // Dropped messages are not counted.
  PacketCounters counters;
  manager.TakePacketSnapshot(counters);
  EXPECT_EQ(counters.values[0], 1u);
}

TEST_F(ManagerTest, ReplayDeliversMessagesForAnySlot) {
  host.config.replay_packet_log = 1;
  // SetUp opened the manager before replay was switched on, so it is opened again with the new
  // setting.
  manager.Open();
  StartStack();
  const auto a = Source(100, 1);
  ASSERT_EQ(manager.AddSource(&a), 0);
  Feed(OneFrame([](FrameBuilder& f) {
    f.Alpha(Address::Short(0), "SLOT 0").Alpha(Address::Short(5), "SLOT 5").Alpha(Address::Short(40), "SLOT 40");
  }));
  auto messages = TakeAll();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]->Info()->source_primary, 100u);
  // Slots 5 and 40 have no source. In replay their messages are kept with zero identification,
  // where a live session would drop them and log an error.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(messages[i]->Info()->source_primary, 0u);
    EXPECT_EQ(messages[i]->Info()->source_secondary, 0u);
  }
  EXPECT_THAT(host.LogLines(), IsEmpty());
}

TEST_F(ManagerTest, QueueHoldsSixtyThreeMessagesAndDropsTheNext) {
  StartStack();
  const auto a = Source(1);
  ASSERT_EQ(manager.AddSource(&a), 0);
  flexgen::Stream stream;
  // One message in each of 64 frames, with none taken in between, so the last one meets a full
  // queue.
  for (int i = 0; i < 64; ++i) {
    stream.Frame(static_cast<std::uint8_t>(i)).Alpha(Address::Short(0), "MSG " + std::to_string(i));
  }
  Feed(stream.Words());
  EXPECT_THAT(host.LogLines(), ElementsAre("ERROR: Could not store message.  Deleting"));
  // The dropped message sends no note, so the notes match what TakeMessage can return.
  EXPECT_EQ(host.Count(Window::Notify, WM_USER), 63u);
  EXPECT_EQ(manager.QueuedCount(), 63u);
  PacketCounters counters;
  manager.TakePacketSnapshot(counters);
  EXPECT_EQ(counters.values[0], 64u);  // the dropped one too

  auto messages = TakeAll();
  ASSERT_EQ(messages.size(), 63u);
  // The oldest 63 survive in order: a full queue refuses the newcomer and does not overwrite what
  // is waiting.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(TextOf(*messages[static_cast<size_t>(i)]), "MSG " + std::to_string(i));

  // Emptied, the ring takes messages again across its wrap.
  flexgen::Stream more;
  // Frame numbers carry on at 64, after the 0 to 63 already fed to this session.
  for (int i = 0; i < 10; ++i) more.Frame(static_cast<std::uint8_t>(64 + i)).Alpha(Address::Short(0), "AGAIN");
  Feed(more.Words());
  EXPECT_EQ(TakeAll().size(), 10u);
}

TEST_F(ManagerTest, StatusReportsFollowTheCarrier) {
  StartStack();
  const std::vector<std::uint32_t> words = {
      flexgen::StatusPacket(0x0010),  // responding without carrier: lost, the first time
      flexgen::StatusPacket(0x0000),
      flexgen::StatusPacket(0x0010),  // still without: no second loss
      flexgen::StatusPacket(0x8010),  // carrier back
      flexgen::StatusPacket(0x8000),  // carrier, no hardware bit: nothing posted
      flexgen::StatusPacket(0x0001),  // receiver's buffer overflowed
      flexgen::PartIdPacket(),
      flexgen::PartIdPacket(),  // part identification twice in a row
  };
  Feed(words);
  // The words before 0x8010 post responding, lost, responding. 0x8010 posts detected and then
  // responding. The loss is reported once, though the carrier is missing in several words.
  EXPECT_THAT(host.StatusEvents(), ElementsAre(StatusHardwareResponding, StatusCarrierLost, StatusHardwareResponding,
                                               StatusCarrierDetected, StatusHardwareResponding));
  EXPECT_THAT(host.LogLines(),
              ElementsAre("WARNING: Device failed to detect carrier signal", "Device detected carrier signal",
                          "ERROR: Device buffer overflow. Resetting...", "ERROR: Device disabled. Resetting..."));
  // One reset for the overflow and one for the pair of part identifications; a single
  // identification does not cause one.
  EXPECT_EQ(host.device.resets, 2);
}

TEST_F(ManagerTest, StatusFaultsWithoutADeviceAreOnlyLogged) {
  // Device() now returns null, so the manager has to log the fault and leave out the reset.
  host.with_device = false;
  StartStack();
  Feed({flexgen::StatusPacket(0x0001)});
  EXPECT_THAT(host.LogLines(), ElementsAre("ERROR: Device buffer overflow. Resetting..."));
}

TEST_F(ManagerTest, RuntimeEventsAreLoggedExceptTheRecoverableOnes) {
  StartStack();
  // 49 addresses in one run: the 49th finds no free build node (event 2).
  // The frame's end then flushes 48 nodes that never got a message, each an
  // event 0x42, which is not logged.
  std::vector<std::uint32_t> words;
  for (int i = 0; i < 49; ++i) {
    // Each address gets its own index, so none of them can share a build node with another.
    flexgen::AddressPacketFields fields;
    fields.vector_word = 60;
    fields.index = static_cast<std::uint8_t>(i);
    words.push_back(flexgen::AddressPacket(fields));
  }
  words.push_back(flexgen::StatusPacket(flexgen::kStatusEndOfFrame));
  Feed(words);
  EXPECT_THAT(host.LogLines(), ElementsAre("MsgMgr runtime error: Runtime error 2"));
}

TEST_F(ManagerTest, RejectedPacketsAreLoggedWithTheStacksText) {
  StartStack();
  // Each rejected packet leaves two lines, the event reported by the stack and then the text for
  // its return code, so two packets give four.
  Feed({0x80000000u, 0xFE123456u});
  EXPECT_THAT(host.LogLines(), ElementsAre("ERROR: Received Reserved Packet", "ERROR MsgMgr returned: Illegal packet value",
                                           "ERROR: Received Reserved Packet",
                                           "ERROR MsgMgr returned: Illegal packet value"));
  PhaseCounters phase;
  manager.TakePhaseSnapshot(phase);
  // Rejected packets count both in the total at index 0 and in their own counter at index 11.
  EXPECT_EQ(phase.values[0], 2u);
  EXPECT_EQ(phase.values[11], 2u);
}

TEST_F(ManagerTest, PacketsWithoutASessionAreCountedAndLogged) {
  // StartStack is left out on purpose. The packet is counted as a status word at index 12 even
  // though there is no session to take it.
  Feed({flexgen::StatusPacket(0x0010)});
  EXPECT_THAT(host.LogLines(), ElementsAre("ERROR MsgMgr returned: Invalid session handle"));
  EXPECT_FALSE(manager.StackStarted());
  PhaseCounters phase;
  manager.TakePhaseSnapshot(phase);
  EXPECT_EQ(phase.values[12], 1u);
}

TEST_F(ManagerTest, ASecondSessionOnTheThreadFailsWithTheStacksCode) {
  StartStack();
  RecordingHost other_host;
  MessageManager other;
  other.AttachHost(other_host);
  // The stack allows one session per thread, and this thread already has the fixture's. The
  // stack's code is passed on unchanged.
  EXPECT_EQ(other.StartSession(), CVFS_ERR_ALREADY_STARTED);
  EXPECT_FALSE(other.StackStarted());
  EXPECT_THAT(other_host.LogLines(), ElementsAre("ERROR in lib startup: Library was already started"));
  // Ending the failed one leaves the first session alone.
  EXPECT_EQ(other.EndSession(), 0u);
  EXPECT_THAT(other_host.LogLines(), ElementsAre("ERROR in lib startup: Library was already started"));

  const auto a = Source(1);
  ASSERT_EQ(manager.AddSource(&a), 0);
  // A delivered message proves that the first session survived both the failed start and the other
  // manager's EndSession.
  Feed(OneFrame([](FrameBuilder& f) { f.Alpha(Address::Short(0), "STILL HERE"); }));
  EXPECT_EQ(TakeAll().size(), 1u);
}

TEST_F(ManagerTest, SessionsCanBeStartedAgainAfterTheyEnd) {
  StartStack();
  EXPECT_TRUE(manager.StackStarted());
  EXPECT_EQ(manager.EndSession(), 0u);
  EXPECT_EQ(manager.EndSession(), 0u);  // no session: nothing to end, nothing logged
  // The thread must be free again by now, or this start would fail as in the test above.
  StartStack();
  const auto a = Source(1);
  ASSERT_EQ(manager.AddSource(&a), 0);
  Feed(OneFrame([](FrameBuilder& f) { f.Alpha(Address::Short(0), "SECOND"); }));
  EXPECT_EQ(TakeAll().size(), 1u);
  EXPECT_THAT(host.LogLines(), IsEmpty());
}

TEST(ManagerLifetimeTest, DestroyingAManagerEndsItsOpenSession) {
  {
    RecordingHost host;
    // Declared after the host and so destroyed first: its destructor can still reach the host when
    // it ends the session.
    MessageManager manager;
    manager.AttachHost(host);
    ASSERT_EQ(manager.StartSession(), 0u);
  }
  // Otherwise the thread would still hold a session calling a freed object.
  RecordingHost host;
  MessageManager manager;
  manager.AttachHost(host);
  // Would return CVFS_ERR_ALREADY_STARTED if the first manager had left its session open on this
  // thread.
  EXPECT_EQ(manager.StartSession(), 0u);
  EXPECT_EQ(manager.EndSession(), 0u);
  EXPECT_THAT(host.LogLines(), IsEmpty());
}

TEST_F(ManagerTest, CloseWritesTheStatisticsAndDiscardsTheQueue) {
  StartStack();
  const auto a = Source(1);
  ASSERT_EQ(manager.AddSource(&a), 0);
  std::vector<std::uint32_t> words;
  // Seven phase A words, the first three marked as errors, give a known error count of 3.
  for (int i = 0; i < 7; ++i) {
    words.push_back(flexgen::WordPacket(80, 0, flexgen::Phase::A,
                                        i < 3 ? flexgen::ErrorMark::Set : flexgen::ErrorMark::Clear));
  }
  Feed(words);
  const auto frame = OneFrame([](FrameBuilder& f) { f.Alpha(Address::Short(0), "KEPT"); });
  Feed(frame);
  PhaseCounters phase;
  // The frame adds to the counts as well, so the expected totals are taken from a snapshot before
  // Close instead of being written out as numbers.
  manager.TakePhaseSnapshot(phase);
  // Places in the phase counters: 0 all words, 1 information, 2 addresses, 3 phase A words, 7
  // phase A errors, 12 status.
  const DWORD all = phase.values[0], status = phase.values[12], address = phase.values[2], info = phase.values[1];
  const DWORD words_a = phase.values[3], errors_a = phase.values[7];
  ASSERT_EQ(errors_a, 3u);

  manager.Close();
  // The "KEPT" message was queued but never taken, and Close throws it away.
  EXPECT_EQ(manager.TakeMessage(), nullptr);
  const Lines lines = host.LogLines();
  // One line for the word totals, one for each of the four phases, one for the packets and one for
  // the activation status.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Words: Data " + std::to_string(all) + "   Status " + std::to_string(status) + "   Addr " +
                          std::to_string(address) + "   Info " + std::to_string(info));
  // Percentage in hundredths, cut off and not rounded. With 3 errors in 7 words, 30000 / 7 is
  // 4285, printed as 42.85. The %02u keeps the zero in a value such as 5.07.
  const DWORD p = errors_a * 10000 / words_a;
  char expected_a[64];
  std::snprintf(expected_a, sizeof expected_a, "Phase A:  Total %u    Err 3    %% Error %u.%02u%%", words_a, p / 100,
                p % 100);
  EXPECT_EQ(lines[1], expected_a);
  EXPECT_EQ(lines[2], "Phase B:  Total 0    Err 0    % Error 0.00%");
  EXPECT_EQ(lines[5], "Pkts: Good 1   Err 0   Prot Err 0   Inc 0");
  EXPECT_EQ(lines[6], "Activation Status 1");
}

TEST_F(ManagerTest, CloseWithoutAStartedStackWritesNoStatistics) {
  Feed({flexgen::StatusPacket(0x0010)});
  // The packet without a session has already logged an error, so the test compares line counts
  // instead of expecting an empty log.
  const size_t before = host.LogLines().size();
  manager.Close();
  EXPECT_EQ(host.LogLines().size(), before);
}

}  // namespace

namespace {

TEST_F(ManagerTest, MessagesCarryTheNetworkTimeOfTheirFrame) {
  host.config.replay_packet_log = 1;
  manager.Open();
  StartStack();
  // The year near the host's, as the module resolves the 32-year field.
  SYSTEMTIME today{};
  GetLocalTime(&today);
  const std::string year = std::to_string(today.wYear);
  const auto time_words = [](FrameBuilder& f, const std::string& text) {
    const flexgen::NetworkTimeValues v = flexgen::ParseNetworkTime(text);
    f.BlockInfo(flexgen::kDateFunction, v.date).BlockInfo(flexgen::kTimeFunction, v.time);
  };
  flexgen::Stream stream;
  stream.Frame(0).Alpha(Address::Short(0), "BEFORE");
  time_words(stream.Frame(1), year + "-03-04T05:06:07.5");
  stream.Frame(2).Alpha(Address::Short(0), "FRAME 2");
  time_words(stream.Frame(3).Alpha(Address::Short(0), "JUMPED"), year + "-03-04T06:06:07.5");
  Feed(stream.Words());

  const auto messages = TakeAll();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]->NetworkTime(), std::nullopt);
  const unsigned y = today.wYear;
  // The announced time is frame 0's; frame 2 is 3.75 s on.
  EXPECT_EQ(messages[1]->NetworkTime(), (NetworkDateTime{y, 3, 4, 5, 6, 11, 250}));
  EXPECT_EQ(messages[2]->NetworkTime(), (NetworkDateTime{y, 3, 4, 6, 6, 13, 125}));
  // Until another packet comes, the frame that ended last.
  EXPECT_EQ(manager.NetworkTime(), (NetworkDateTime{y, 3, 4, 6, 6, 13, 125}));
  EXPECT_THAT(host.LogLines(),
              testing::ElementsAre("Network time known: " + year + "-03-04 05:06:09.375",
                                   "WARNING: Network time jumped from " + year + "-03-04 05:06:13.125 to " + year +
                                       "-03-04 06:06:13.125"));
}

}  // namespace

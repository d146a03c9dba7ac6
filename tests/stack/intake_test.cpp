// Packet intake: status reports, part identification, block information, address runs and vectors.
#include <gtest/gtest.h>

#include "stack_streams.h"

namespace stacktest {
namespace {

using flexgen::WordPacket;

// One row of the table below: raw packets fed in order to a fresh session, and the status reports
// they must cause. An empty list means that the packets pass without a report.
struct ReportCase {
  const char* name;
  std::vector<std::uint32_t> packets;
  std::vector<DWORD> reports;  // StatusReport values in order
};

TEST(StackIntake, StatusReportsPartIdentificationAndBlockInformation) {
  const ReportCase cases[] = {
      {"first part identification after start", {0xFF000000}, {}},
      {"two part identifications in a row", {0xFF000000, 0xFF123456}, {0x10000}},
      {"three in a row report twice", {0xFF000000, 0xFF000000, 0xFF000000}, {0x10000, 0x10000}},
      {"another packet between them", {0xFF000000, 0x7D000000, 0xFF000000}, {}},
      {"an ignored identifier also separates", {0xFF000000, 0x60000000, 0xFF000000}, {}},
      {"illegal packets do not separate", {0xFF000000, 0x80000000, 0xFF000000}, {0x10000}},
      {"status word in the mask", {0x7F000010}, {0x10}},
      {"reported word is cleared, so it reports again", {0x7F000010, 0x7F000010}, {0x10, 0x10}},
      {"word outside the mask is stored silently", {0x7F000002, 0x7F000002, 0x7F000003}, {0x3}},
      {"after a report the stored word restarts from 0", {0x7F000002, 0x7F000003, 0x7F000002}, {0x3}},
      {"carrier bit", {0x7F008000}, {0x8000}},
      {"status bit outside the mask, with a frame number", {0x7F851000}, {}},
      {"block information functions 1, 2, 5", {0x00010123, 0x00020123, 0x00050123}, {0, 0, 0}},
      {"other block functions are ignored", {0x00030123, 0x00000001, 0x00070001}, {}},
      {"block information with the error flag", {0x00810123}, {}},
      {"block report carries the stored status word", {0x7F000002, 0x00010000}, {0x2}},
      {"part identification repeat with status", {0x7F000002, 0xFF000000, 0xFF000000}, {0x10002}},
  };
  for (const ReportCase& c : cases) {
    StackSessionHarness h;
    for (std::uint32_t p : c.packets) h.Feed(p);
    EXPECT_EQ(h.EventsOf(StackEventKind::StatusReport), c.reports) << c.name;
    EXPECT_TRUE(h.messages.empty()) << c.name;
  }
}

TEST(StackIntake, FortyNinthAddressOfARunHasNoNode) {
  StackSessionHarness h;
  // These addresses have no vector and are complete at once, so each one gives its node back
  // before the next arrives.
  for (unsigned i = 0; i < 48; ++i) ASSERT_EQ(h.Feed(RawAddress(0, i, 0, true)), 0u);
  EXPECT_EQ(h.messages.size(), 48u) << "address-only messages free their nodes at once";
  // These wait for a vector and keep their nodes. The first 48 fit and only the last fails, which
  // is why exactly one code is expected.
  for (unsigned i = 0; i < 49; ++i) h.Feed(RawAddress(60, i, 1));
  EXPECT_EQ(h.RuntimeCodes(), std::vector<DWORD>{2});
}

// One address means one expected vector. The packet for word 12 uses up that expectation though it
// matches no address, so the right one for word 13 comes too late and the message never starts.
TEST(StackIntake, VectorForTheWrongWordUsesUpTheExpectedVector) {
  StackSessionHarness h;
  h.Feed(RawAddress(13, 5));
  h.Feed(WordPacket(12, flexgen::MessageVector(flexgen::VectorType::Alphanumeric, 20, 2)));
  h.Feed(WordPacket(13, flexgen::MessageVector(flexgen::VectorType::Alphanumeric, 20, 2)));
  h.Feed(EndOfFrame());
  EXPECT_EQ(h.RuntimeCodes(), (std::vector<DWORD>{4, 0x42}));
  EXPECT_TRUE(h.messages.empty());
}

// An address whose vector word is beyond 87 is ignored but still counts as expecting a vector, so
// the next address's first message word is taken as the surplus vector.
TEST(StackIntake, IgnoredAddressStillCountsAVector) {
  // The run without the bad address is the control: it shows that the same packets give a good
  // message, so the loss in the other run comes from the extra address alone.
  for (const bool with_bad_address : {false, true}) {
    StackSessionHarness h;
    if (with_bad_address) h.Feed(RawAddress(88, 7));
    h.Feed(RawAddress(3, 2));
    flexgen::AlphaFragmentSpec fragment;
    fragment.text = "AB";
    const std::vector<std::uint32_t> words = flexgen::EncodeAlphaFragment(fragment);
    ASSERT_EQ(words.size(), 2u);
    // With the bad address two vectors are expected. This is the first, and word 4, really the
    // message header, is taken as the second, so the message lacks its first word.
    h.Feed(WordPacket(3, flexgen::MessageVector(flexgen::VectorType::Alphanumeric, 4, 2)));
    h.Feed(WordPacket(4, words[0]));
    h.Feed(WordPacket(5, words[1]));
    h.Feed(EndOfFrame());
    if (with_bad_address) {
      EXPECT_TRUE(h.messages.empty());
      EXPECT_EQ(h.RuntimeCodes(), std::vector<DWORD>{0x42});
    } else {
      ASSERT_EQ(h.messages.size(), 1u);
      EXPECT_EQ(h.messages[0].text, "AB");
      EXPECT_EQ(h.messages[0].attr[12], 2);
    }
  }
}

TEST(StackIntake, VectorWithTheErrorFlagDropsTheAddress) {
  StackSessionHarness h;
  flexgen::MessageOptions o;
  o.vector_error = flexgen::ErrorMark::Set;
  FeedStream(h, [&](flexgen::Stream& s) { s.Frame(0).Alpha(Address::Short(3), "LOST", o); });
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.RuntimeCodes(), std::vector<DWORD>{0x40});
  // Its release word still goes out (closed: no bit 23).
  EXPECT_EQ(h.EventsOf(StackEventKind::ControlWord), std::vector<DWORD>{0x03000000});
}

TEST(StackIntake, ShortInstructionsOtherThanAssignmentAndSeven) {
  for (unsigned instruction = 1; instruction <= 7; ++instruction) {
    StackSessionHarness h;
    FeedStream(h, [&](flexgen::Stream& s) { s.Frame(0).Instruction(Address::Short(1), instruction, 0); });
    EXPECT_TRUE(h.messages.empty()) << instruction;
    // Instructions 1 to 6 each leave runtime code 5, while 7 passes silently. None of them
    // delivers a message.
    EXPECT_EQ(h.RuntimeCodes(), instruction == 7 ? std::vector<DWORD>{} : std::vector<DWORD>{5}) << instruction;
  }
}

// Frame number 5 is set; an assignment for frame 5 is armed by the first end of frame (which has
// no valid frame number, so the number stays 5) and expires at the second.
TEST(StackIntake, EndOfFrameWithoutFrameNumberKeepsTheNumber) {
  for (const bool number_valid : {false, true}) {
    StackSessionHarness h;
    // Gives the session a valid frame number, 5, which the assignment below is measured against.
    h.Feed(flexgen::StatusPacket(0x8010, 5));
    h.Feed(RawAddress(2, 9));
    // Assigns temporary address 3 for frame 5 to address index 9; both numbers come back in the
    // attributes checked at the end.
    h.Feed(WordPacket(2, flexgen::TempAssignVector(5, 3)));
    const std::uint32_t eof = number_valid ? flexgen::StatusPacket(0x8014, 5) : EndOfFrame(0x8014);
    h.Feed(eof);
    // Holds in both runs: the first end of frame only arms the assignment, even when the current
    // number already matches.
    EXPECT_TRUE(h.messages.empty());
    // Without a valid number in the first end of frame, this one still counts as frame 5 and the
    // assignment expires. With one, the session has moved on to 6 and the assignment keeps
    // waiting.
    h.Feed(EndOfFrame(0x8014));
    if (number_valid) {
      EXPECT_TRUE(h.messages.empty()) << "frame 6 is not the assigned frame";
    } else {
      ASSERT_EQ(h.messages.size(), 1u);
      EXPECT_EQ(h.messages[0].Status(), 0x48);
      // The temporary mark 0x80 together with address number 3.
      EXPECT_EQ(h.messages[0].attr[13], 0x83);
      EXPECT_EQ(h.messages[0].attr[12], 9);
    }
  }
}

}  // namespace
}  // namespace stacktest

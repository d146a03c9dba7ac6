// Frame lay-out: word numbers, vectors, long addresses, shared messages, fragments over frames, status packets.
#include <gtest/gtest.h>

#include <vector>

#include "flexgen/stream.h"

namespace flexgen {
namespace {

using Words = std::vector<std::uint32_t>;

TEST(StreamTest, SmallFrameLaidOutWordByWord) {
  Stream s;
  s.Frame(0)
      .Alpha(Address::Short(5), "HI")
      .Numeric(Address::Short(3), "123", {.phase = Phase::B})
      .AddressOnly(Address::Short(7))
      .Alpha(Address::Long(6), "LONG");
  // Phase A: addresses at words 1 (5), 2 (7, no vector), 3-4 (6, long); vectors at 5 (for 5)
  // and 6-7 (for 6: its second vector word is the message header); messages from word 8.
  const Words want = {
      0x01000505,  // address 5, vector at word 5
      0x01000780,  // address 7, no vector
      0x01100606,  // address 6, long, vector at word 6
      0x05050108,  // word 5: alphanumeric, length 2, start 8
      0x0605018A,  // word 6: alphanumeric, length 3, start 10 (the word after the header)
      0x070018EE,  // word 7: header of "LONG" as second vector word (sum 785, check 0xEE)
      0x08001B03,  // word 8: header of "HI"
      0x0912646E,  // word 9: signature 0x6E, 'H', 'I'
      0x0A13E64F,  // word 10: signature 0x4F, 'L', 'O'
      0x0B00E3CE,  // word 11: 'N', 'G', ETX
      0x01200302,  // phase B: address 3, vector at word 2
      0x02232803,  // word 2: numeric, length 1, check low bits 0xA, start 3
      0x03330C85,  // word 3: digits 1 2 3, check high bits 1
      0x7F808014,  // end of frame 0, frame number valid
  };
  EXPECT_EQ(s.Words(), want);
}

TEST(StreamTest, SharedMessageHasOneCopyOfItsWords) {
  Stream s;
  s.Frame(0).Alpha({Address::Short(5), Address::Temporary(2)}, "HI");
  const Words words = s.Words();
  // Two addresses (words 1, 2), two vectors (3, 4) with the same start word 5, two message words.
  ASSERT_EQ(words.size(), 2u + 2u + 2u + 1u);
  EXPECT_EQ(words[0], 0x01000503u);
  EXPECT_EQ(words[1], 0x01008204u);
  EXPECT_EQ(words[2], 0x03050105u);
  EXPECT_EQ(words[3], 0x04050105u);
  EXPECT_EQ(words[4], 0x05001B03u);
  EXPECT_EQ(words[5], 0x0612646Eu);
  EXPECT_THROW(s.Frame(1).Alpha({Address::Long(4), Address::Short(5)}, "X"), Error);
}

TEST(StreamTest, LongAddressesSendASecondVectorWordForEveryVectorKind) {
  Stream s;
  s.Frame(0)
      .ShortDigits(Address::Long(2), "12345678")
      .TempAssign(Address::Long(4), 3, 9)
      .AddressOnly(Address::Long(6));
  const Words words = s.Words();
  // Addresses: 1-2, 3-4, 5-6 (the last without vector); vectors 7-8 and 9-10.
  const Words want = {
      0x01100207, 0x01100409, 0x01100680,
      0x07020C84,  // short message: digits 1 2 3 (0x321) in bits 2-13
      0x08087654,  // digits 4 to 8 from bit 0
      0x09010C48,  // temporary address 3 for frame 9
      0x0A000000,  // unused second vector word of an instruction
      0x7F808014,
  };
  EXPECT_EQ(words, want);
}

TEST(StreamTest, FrameStartStatusOnlyWhenTheCountBreaks) {
  Stream s;
  s.Frame(12);
  s.Frame(13).EndStatus(0x8000);
  s.Frame(20);
  s.Status(0x0014, 40);  // loose end-of-frame status for frame 40: the count goes on at 41
  s.Frame(41).WithoutEndStatus();
  s.Frame(42);
  const Words want = {
      0x7F8C8010, 0x7F8C8014,  // 12 does not follow the start count 0
      0x7F8D8004,              // 13 follows 12; its own status word
      0x7F948010, 0x7F948014,  // 20 does not follow 13
      0x7FA80014,              // the loose status packet
      // 41 follows it and has no end status, so the count stays at 41 and 42 needs a start
      0x7FAA8010, 0x7FAA8014,
  };
  EXPECT_EQ(s.Words(), want);

  Stream never(StreamOptions{FrameStart::Never});
  never.Frame(12);
  EXPECT_EQ(never.Words(), (Words{0x7F8C8014}));
}

TEST(StreamTest, FragmentsGoToLaterFramesWithTheirNumbers) {
  Stream s;
  // 3 words a fragment: the first holds 5 characters, each later one 6.
  s.Frame(0).Alpha(Address::Short(1), "ABCDEFGHIJKLMNO", {.message_number = 9, .max_fragment_words = 3, .frame_gap = 2});
  s.Frame(1);
  const Words words = s.Words();
  // Frame 0: address, vector, three words, status. Frame 1: status. Frame 2: the second fragment.
  // Frame 3 (made for it): nothing. Frame 4: the last fragment.
  std::vector<Words> frames(1);
  for (std::uint32_t w : words) {
    frames.back().push_back(w);
    if (IdOf(w) == kIdStatus) frames.emplace_back();
  }
  frames.pop_back();
  ASSERT_EQ(frames.size(), 5u);
  auto header = [](const Words& frame) { return frame.at(2) & kInfoMask; };
  // Fragment numbers 3, 0, 1; more fragments on all but the last; message 9 in bits 13-18.
  EXPECT_EQ(header(frames[0]) & ~0x3FFu, (9u << 13) | (3u << 11) | (1u << 10));
  EXPECT_EQ(header(frames[2]) & ~0x3FFu, (9u << 13) | (0u << 11) | (1u << 10));
  EXPECT_EQ(header(frames[4]) & ~0x3FFu, (9u << 13) | (1u << 11));
  // The signature in the first fragment covers the whole text (0x47, see MessageTest).
  EXPECT_EQ(frames[0].at(3) & 0x7F, 0x47u);
  EXPECT_EQ(frames[1], (Words{0x7F818014}));
  EXPECT_EQ(frames[3], (Words{0x7F838014}));
  EXPECT_EQ(frames[4].back(), 0x7F848014u);
  // The last fragment: address, vector, header and two words for the 4 characters left ("LMNO"), status.
  EXPECT_EQ(frames[4].size(), 2u + 3u + 1u);
}

TEST(StreamTest, DamageMarksAndFlipsOnlyWhatWasAsked) {
  auto build = [](const MessageOptions& o) {
    Stream s;
    s.Frame(0).Alpha(Address::Short(5), "HI", o);
    return s.Words();
  };
  const Words clean = build({});
  const Words flagged = build({.error_words = {1}});
  EXPECT_EQ(flagged[3], clean[3] | kErrorBit);
  const Words flipped = build({.flips = {{1, 7}}});
  EXPECT_EQ(flipped[3], clean[3] ^ (1u << 7));
  EXPECT_EQ(flipped[2], clean[2]) << "the checksum stays that of the clean message";
  EXPECT_EQ(build({.vector_error = ErrorMark::Set})[1], clean[1] | kErrorBit);
  EXPECT_EQ(build({.bad_checksum = true})[2], clean[2] ^ 1u);
  EXPECT_EQ(build({.signature = 0x11})[3] & 0x7F, 0x11u);
  EXPECT_THROW(build({.error_words = {2}}), Error);
  EXPECT_THROW(build({.flips = {{0, 21}}}), Error);
}

TEST(StreamTest, PhaseOverflowIsALayoutError) {
  Stream s;
  s.Frame(7).Alpha(Address::Short(1), std::string(300, 'A'), {.phase = Phase::C});
  try {
    s.Words();
    FAIL() << "a message of 102 words must not fit in a phase";
  } catch (const LayoutError& e) {
    EXPECT_EQ(e.FrameOrdinal(), 0u);
    EXPECT_NE(std::string(e.what()).find("frame 7 phase C"), std::string::npos) << e.what();
  }
  Stream fits;
  // Address at word 1, vector at 2, message words from 3: 85 words (251 characters) end at word 87.
  fits.Frame(0).Alpha(Address::Short(1), std::string(2 + 3 * 83, 'A'));
  EXPECT_EQ(fits.Words().size(), 1u + 1u + 85u + 1u);
  Stream over;
  over.Frame(0).Alpha(Address::Short(1), std::string(2 + 3 * 84, 'A'));
  EXPECT_THROW(over.Words(), LayoutError);
}

TEST(StreamTest, TakingFramesEarlyGivesTheSameStream) {
  auto fill = [](Stream& s, std::vector<std::uint32_t>* taken) {
    s.Raw(0xFF000000);
    for (std::uint8_t f = 0; f < 6; ++f) {
      FrameBuilder& frame = s.Frame(static_cast<std::uint8_t>(f + 100));
      frame.Alpha(Address::Short(f), "FRAME TEXT", {.phase = static_cast<Phase>(f % 4)});
      if (f == 1) frame.Alpha(Address::Short(9), std::string(40, 'Z'), {.max_fragment_words = 5, .frame_gap = 2});
      if (taken) s.TakeCompleted(*taken);
    }
  };
  Stream whole;
  fill(whole, nullptr);
  const Words want = whole.Words();
  Stream pieces;
  Words got;
  fill(pieces, &got);
  const Words rest = pieces.Words();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(pieces.FrameCount(), 6u);
}

TEST(StreamTest, ItemsRefuseBadFields) {
  Stream s;
  FrameBuilder& f = s.Frame(0);
  EXPECT_THROW(f.Alpha(Address::Temporary(16), "X"), Error);
  EXPECT_THROW(f.Alpha(Address::Short(0x85), "X"), Error);
  EXPECT_THROW(f.Alpha(Address::Short(1), "X", {.message_number = 64}), Error);
  EXPECT_THROW(f.Alpha(Address::Short(1), "X", {.frame_gap = 33}), Error);
  EXPECT_THROW(f.Numeric(Address::Short(1), "12", {.max_fragment_words = 3}), Error);
  EXPECT_THROW(f.Numeric(Address::Short(1), "ABC"), Error);
  EXPECT_THROW(f.ShortDigits(Address::Short(1), "1234"), Error);
  EXPECT_THROW(f.ShortCode(Address::Short(1), 1, 8), Error);
  EXPECT_THROW(f.TempAssign(Address::Short(1), 16, 3), Error);
  EXPECT_THROW(f.Binary(Address::Short(1), {}, 17), Error);
  EXPECT_THROW(s.Frame(128), Error);
}

}  // namespace
}  // namespace flexgen

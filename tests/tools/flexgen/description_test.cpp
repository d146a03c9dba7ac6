// The description format: every item against the same stream built through the API, and errors with their lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flexgen/description.h"

namespace flexgen {
namespace {

using Words = std::vector<std::uint32_t>;

// Both sides are compared as whole packet streams, so a wrong field, default or position in any
// one item makes the test fail.
TEST(DescriptionTest, EveryItemBuildsWhatTheApiBuilds) {
  // In a raw string the parser, not the C++ compiler, decodes \x03. The # inside the quotes must
  // stay text, while the one after an item starts a comment.
  const char* text = R"(# a comment line, then a blank one

raw 0xFF000000              # a loose packet before the first frame
status 0x8010 frame=3
frame 3 status=0x8000
  alpha addr=5 phase=B msg=7 flags=2 "HELLO\x03 # not a comment"
  alpha addr=1,temp:4 "SHARED"
  alpha addr=long:6 addr-flag split=4 gap=2 msg=3 "A LONGER TEXT IN FRAGMENTS"
  alpha addr=2 frag=0 more sig=0x11 err=1 flip=1:3 vector-err bad-check "CONT"
  numeric addr=3 "123-45"
  special addr=3 phase=D "U*[]"
  numbered addr=3 msg=9 flags=1 "42"
  binary addr=8 bits=7 flags=5 data=0x7F,0,1
  binary addr=9 "AB"
  secure addr=10 subtype=2 "10110"
  secure addr=11 "SECRET"
  short addr=12 "12"
  short addr=long:14 "12345678"
  short addr=13 subtype=2 code=5 number=33 flag
  short addr=13 subtype=3 code=0xABC
  tone addr=15 phase=C
  assign addr=16 temp=3 frame=5
  instruction addr=17 code=7 data=0x123
  vector addr=18 info=0x050000 words=0x001800,0x000041
  biw function=2 value=0x123 error
  partid 0x123456
  raw 0x7D000001 at-start
  status 0x8000
frame 4 no-status
end
raw 0x7E000000
)";
  // The calls follow the order of the description, since items are placed in the order they are
  // given.
  Stream api;
  api.Raw(0xFF000000).Status(0x8010, 3);
  // Some items rest on defaults or go by other names here: binary with a string means 8-bit
  // characters, secure without a subtype means 0, tone is AddressOnly, split= is
  // max_fragment_words, and a status line inside a frame is a raw status packet.
  api.Frame(3)
      .EndStatus(0x8000)
      .Alpha(Address::Short(5), "HELLO\x03 # not a comment", {.phase = Phase::B, .message_number = 7, .header_flags = 2})
      .Alpha({Address::Short(1), Address::Temporary(4)}, "SHARED")
      .Alpha(Address::Long(6).WithFlag(), "A LONGER TEXT IN FRAGMENTS",
             {.message_number = 3, .max_fragment_words = 4, .frame_gap = 2})
      .Alpha(Address::Short(2), "CONT",
             {.fragment_number = 0, .more = MoreFragments::Yes, .signature = 0x11, .error_words = {1},
              .flips = {{1, 3}}, .vector_error = ErrorMark::Set, .bad_checksum = true})
      .Numeric(Address::Short(3), "123-45")
      .SpecialNumeric(Address::Short(3), "U*[]", {.phase = Phase::D})
      .NumberedNumeric(Address::Short(3), "42", {.message_number = 9, .header_flags = 1})
      .Binary(Address::Short(8), std::vector<std::uint16_t>{0x7F, 0, 1}, 7, 5)
      .Binary(Address::Short(9), std::vector<std::uint16_t>{'A', 'B'}, 8)
      .Secure(Address::Short(10), 2, "10110")
      .Secure(Address::Short(11), 0, "SECRET")
      .ShortDigits(Address::Short(12), "12")
      .ShortDigits(Address::Long(14), "12345678")
      .ShortCode(Address::Short(13), 2, 5, 33, ErrorMark::Set)
      .ShortCode(Address::Short(13), 3, 0xABC)
      .AddressOnly(Address::Short(15), {.phase = Phase::C})
      .TempAssign(Address::Short(16), 3, 5)
      .Instruction(Address::Short(17), 7, 0x123)
      .RawMessage(Address::Short(18), 0x050000, std::vector<std::uint32_t>{0x001800, 0x000041})
      .BlockInfo(2, 0x123, ErrorMark::Set)
      .PartId(0x123456)
      .Raw(0x7D000001, At::FrameStart)
      .Raw(StatusPacket(0x8000));
  // The "end" line closes this frame in the text, so the last raw word belongs to the stream, as
  // it does in the next call.
  api.Frame(4).WithoutEndStatus();
  api.Raw(0x7E000000);
  const Words want = api.Words();
  EXPECT_EQ(DescriptionWords(text), want);
  // Two empty streams would also compare equal; this makes sure there was something to compare.
  EXPECT_GT(want.size(), 60u);
}

TEST(DescriptionTest, TimeItemSendsTheDateAndTimeWords) {
  struct Case {
    const char* text;
    unsigned year_field, month, day, hour, minute, second_steps;
  };
  const Case cases[] = {
      {"2027-01-01T12:00:00", 1, 1, 1, 12, 0, 0},
      {"2026-12-31T23:59:52.5", 0, 12, 31, 23, 59, 7},
      {"1994-06-15T00:30:07.5", 0, 6, 15, 0, 30, 1},
      {"2057-02-28T08:05:45", 31, 2, 28, 8, 5, 6},
  };
  for (const Case& c : cases) {
    const std::uint32_t date = BlockInfoPacket(1, static_cast<std::uint16_t>(c.month << 10 | c.day << 5 | c.year_field));
    const std::uint32_t time =
        BlockInfoPacket(2, static_cast<std::uint16_t>(c.second_steps << 11 | c.minute << 5 | c.hour));
    EXPECT_EQ(DescriptionWords(std::string("time ") + c.text), (Words{date, time})) << c.text;
    // In a frame they come with the block information packets, before the phases.
    Stream api;
    api.Frame(0).BlockInfo(1, static_cast<std::uint16_t>(date & 0x3FFF)).BlockInfo(2, static_cast<std::uint16_t>(time & 0x3FFF));
    EXPECT_EQ(DescriptionWords(std::string("frame 0\n time ") + c.text), api.Words()) << c.text;
  }
  for (const char* bad : {"time", "time 2027-01-01", "time 2027-01-01 12:00:00", "time 1993-12-31T00:00:00",
                          "time 2027-13-01T00:00:00", "time 2027-01-00T00:00:00", "time 2027-01-01T24:00:00",
                          "time 2027-01-01T12:60:00", "time 2027-01-01T12:00:05", "time 2027-01-01T12:00:60",
                          "time 2027-01-01T12:00:00.7", "time 2027-01-01T12:00:00 extra"}) {
    EXPECT_THROW(DescriptionWords(bad), DescriptionError) << bad;
  }
}

// Lines count from 1, with blank and comment lines included. DescriptionWords has no file name to
// report, so "<text>" stands in its place.
TEST(DescriptionTest, BadLinesNameTheirLineAndReason) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The last case fails on the frame's line, 5, not on the alpha line, 6, because the overflow
  // concerns the whole phase. Its 300 characters take a header, a signature word with two
  // characters and 100 more words, 102 in all; after the three words before them they end at word
  // 104.
  const Case cases[] = {
      {"frame 1\nalpah addr=1 \"X\"", "<text>:2: unknown item 'alpah'"},
      {"alpha addr=1 \"X\"", "<text>:1: alpha needs a frame line before it"},
      {"frame 1\nalpha \"X\"", "<text>:2: alpha needs addr="},
      {"frame 1\nalpha addr=x1 \"X\"", "<text>:2: 'x1' is not a number for address index"},
      {"frame 1\nalpha addr=128 \"X\"", "<text>:2: address index 128 is out of range (0..127)"},
      {"frame 1\nalpha addr=1 \"X", "<text>:2: unterminated string"},
      {"frame 1\nalpha addr=1 \"\\q\"", "<text>:2: unknown escape \\q"},
      {"frame 1\nalpha addr=1", "<text>:2: alpha needs its text in double quotes"},
      {"frame 1\nalpha addr=1 colour=red \"X\"", "<text>:2: unknown option 'colour=' for alpha"},
      {"frame 1\nalpha addr=1 loud \"X\"", "<text>:2: unknown word 'loud' for alpha"},
      {"frame 1\nalpha addr=1 phase=E \"X\"", "<text>:2: phase is A, B, C or D, not 'E'"},
      {"frame 1\nalpha addr=1 msg=1 msg=2 \"X\"", "<text>:2: msg= given twice"},
      {"frame 1\ntone addr=1 \"X\"", "<text>:2: tone takes no string"},
      {"frame 1\nnumeric addr=1 \"12A\"", "<text>:2: numeric message to 1: 'A' is not a numeric character"},
      {"frame 1\nnumeric addr=1,2 \"12\"", "<text>:2: numeric goes to one address"},
      {"frame\n", "<text>:1: frame needs its number"},
      {"frame 200\n", "<text>:1: frame number 200 is out of range (0..127)"},
      {"raw\n", "<text>:1: raw takes one word"},
      {"raw 0x100000000\n", "<text>:1: raw word 0x100000000 is out of range"},
      {"# fine\n\nframe 1\nalpha addr=1 \"OK\"\nframe 2\nalpha addr=1 \"" + std::string(300, 'A') + "\"\nframe 3\n",
       "<text>:5: frame 2 phase A: the items need words up to 104; a phase ends at word 87"},
  };
  for (const Case& c : cases) {
    try {
      DescriptionWords(c.text);
      // This records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const DescriptionError& e) {
      // Searching backwards from position 0 can match at the start alone, which makes this a
      // prefix test: the message may go on after the expected part.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << "got: " << e.what() << "\nwant: " << c.error;
    }
  }
}

TEST(DescriptionTest, ErrorCarriesSourceAndLine) {
  Stream s;
  try {
    ReadDescription("frame 1\n\n\nbogus\n", "calls.txt", s);
    FAIL() << "accepted a bad item";
  } catch (const DescriptionError& e) {
    EXPECT_EQ(e.Source(), "calls.txt");
    EXPECT_EQ(e.Line(), 4u);
    EXPECT_EQ(e.Reason(), "unknown item 'bogus'");
  }
}

// Random edits may leave a description valid or break it. Either is fine, as long as a refusal
// comes as a DescriptionError with a line number.
TEST(DescriptionTest, DamagedDescriptionsFailOnlyWithADescriptionError) {
  const std::string base =
      "frame 3 status=0x8000\n"
      "  alpha addr=5,temp:2 phase=B msg=7 split=4 gap=2 err=0 flip=1:3 \"HELLO\\x41\"\n"
      "  numbered addr=long:6 msg=9 \"123\"\n"
      "  binary addr=8 bits=7 data=0x7F,0,1\n"
      "  assign addr=16 temp=3 frame=5\n"
      "  vector addr=18 info=0x050000 words=0x001800,0x000041\n"
      "end\nraw 0x7F001234\n";
  // These are mostly characters the format itself uses, so that many edits get past the first word
  // of a line and reach the option parsing.
  const char alphabet[] = "0123456789xX=,:\"\\ #\nabcdeflmnoprstuvABCD-";
  // The fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the upper 31 bits are used.
    return static_cast<unsigned>(state >> 33);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    const unsigned edits = 1 + next() % 4;
    for (unsigned e = 0; e < edits; ++e) {
      // The text cannot become empty, which would make this a division by zero: four edits remove
      // at most 12 characters from a much longer base.
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        // The size less one leaves out the array's terminating NUL.
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        // Near the end fewer characters may be left than asked for; erase then stops at the end of
        // the text.
        case 1: text.erase(at, 1 + next() % 3); break;
        default: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
      }
    }
    try {
      DescriptionWords(text);
    } catch (const DescriptionError& e) {
      // A line of 0 would point at no place in the text.
      ASSERT_GT(e.Line(), 0u) << text;
    } catch (const std::exception& e) {
      // The message encoders throw std::invalid_argument for bad content, such as a letter in a
      // numeric message. The reader must turn that into a DescriptionError, or it ends up here.
      FAIL() << "escaped as " << e.what() << " for:\n" << text;
    }
  }
}

}  // namespace
}  // namespace flexgen

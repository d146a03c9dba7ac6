// Message assembly: every message type, checksums, signatures, fragments, time-outs, temporary addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "stack_streams.h"

namespace stacktest {
namespace {

using flexgen::FrameBuilder;
using flexgen::MessageOptions;
using flexgen::MoreFragments;

// One row of the table below: build puts one message into frame 0 of a generated stream, and the
// other fields say what the delivered message has to show. A new message form needs only a new
// row, since the loop after the table makes the same checks for all rows.
struct MessageCase {
  const char* name;
  // A std::function and not a plain function pointer, because the binary rows capture the test's
  // local arrays by reference.
  std::function<void(FrameBuilder&)> build;
  // Holds raw bytes, not always printable text. A row with a zero byte passes the length to the
  // constructor, or the literal would end at that byte.
  std::string text;
  unsigned vector_type;
  // Good messages end with 0x80. A bad checksum or a word error adds 0x40, giving 0xC0, and the
  // text is still delivered.
  BYTE status;
  // Stays 0 unless a row names a code. A wrong signature shows up here and leaves the status at
  // 0x80, so the two fields have to be checked separately.
  DWORD get_msg_error = 0;
};

// Starts from the default options and changes only what the caller names, so a test line shows
// just the settings that matter to it.
MessageOptions With(std::function<void(MessageOptions&)> edit) {
  MessageOptions o;
  edit(o);
  return o;
}

TEST(StackAssembly, OneFrameMessagesOfEveryType) {
  // Three 8-bit characters are 24 bits, one whole 21-bit word and 3 bits of the next.
  const std::uint16_t binary_abc[] = {'A', 'B', 'C'};
  // Wider than a byte, so each character is cut when delivered: 0xABC gives BC and 0x123 gives 23.
  const std::uint16_t binary_12bit[] = {0xABC, 0x123, 0xFFF, 0x001};
  // Seven characters of 8 bits are 56 bits: two words of 21 and 14 bits of a third. The unused 7
  // bits must not turn into an eighth character.
  const std::uint16_t binary_seven[] = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  const std::uint16_t binary_word_end[] = {0x01, 0x7F, 0x00, 0x55, 0x2A, 0x41};  // 6 x 7 bits: two whole words
  const MessageCase cases[] = {
      {"alphanumeric", [](FrameBuilder& f) { f.Alpha(Address::Short(5), "HELLO WORLD"); }, "HELLO WORLD", 5, 0x80},
      {"alphanumeric of two characters", [](FrameBuilder& f) { f.Alpha(Address::Short(5), "HI"); }, "HI", 5, 0x80},
      {"alphanumeric ending in ETX fill", [](FrameBuilder& f) { f.Alpha(Address::Short(5), "HIJ"); }, "HIJ", 5,
       0x80},
      {"alphanumeric on phase D", [](FrameBuilder& f) { f.Alpha(Address::Short(5), "D", With([](auto& o) {
                                                            o.phase = Phase::D;
                                                          })); },
       "D", 5, 0x80},
      {"alphanumeric on a long address",
       [](FrameBuilder& f) { f.Alpha(Address::Long(8), "LONG ADDRESS TEXT"); }, "LONG ADDRESS TEXT", 5, 0x80},
      {"alphanumeric with a wrong signature",
       [](FrameBuilder& f) { f.Alpha(Address::Short(5), "HELLO", With([](auto& o) { o.signature = 0x11; })); },
       "HELLO", 5, 0x80, CVFS_ERR_SIGNATURE},
      {"alphanumeric with a bad checksum keeps the complete bit",
       [](FrameBuilder& f) { f.Alpha(Address::Short(5), "HELLO", With([](auto& o) { o.bad_checksum = true; })); },
       "HELLO", 5, 0xC0},
      {"alphanumeric with a word error",
       [](FrameBuilder& f) { f.Alpha(Address::Short(5), "HELLO", With([](auto& o) { o.error_words = {2}; })); },
       "HELLO", 5, 0xC0},
      {"standard numeric", [](FrameBuilder& f) { f.Numeric(Address::Short(1), "0123456789"); }, "0123456789", 3,
       0x80},
      {"numeric table: spare, U, -, ], [", [](FrameBuilder& f) { f.Numeric(Address::Short(1), "12*U-]["); },
       "12 U-][", 3, 0x80},
      {"numeric trailing spaces of the last word are not counted",
       [](FrameBuilder& f) { f.Numeric(Address::Short(1), "12 "); }, "12", 3, 0x80},
      // Five digits take 22 bits: the fifth starts in the first word, whose spaces all count.
      {"numeric spaces before the last word are counted",
       [](FrameBuilder& f) { f.Numeric(Address::Short(1), "123  "); }, "123  ", 3, 0x80},
      {"numeric space inside the last word is counted", [](FrameBuilder& f) { f.Numeric(Address::Short(1), "1 2"); },
       "1 2", 3, 0x80},
      {"numeric over several words", [](FrameBuilder& f) { f.Numeric(Address::Short(1), "555 1234 5678 9012"); },
       "555 1234 5678 9012", 3, 0x80},
      {"numeric with a bad checksum",
       [](FrameBuilder& f) { f.Numeric(Address::Short(1), "4711", With([](auto& o) { o.bad_checksum = true; })); },
       "4711", 3, 0xC0},
      {"special numeric", [](FrameBuilder& f) { f.SpecialNumeric(Address::Short(2), "999"); }, "999", 4, 0x80},
      {"numbered numeric", [](FrameBuilder& f) { f.NumberedNumeric(Address::Short(2), "31337"); }, "31337", 7,
       0x80},
      {"binary bytes", [&](FrameBuilder& f) { f.Binary(Address::Short(4), binary_abc, 8); }, "ABC", 6, 0x80},
      {"binary of 12-bit characters keeps the low bytes",
       [&](FrameBuilder& f) { f.Binary(Address::Short(4), binary_12bit, 12); }, "\xBC\x23\xFF\x01", 6, 0x80},
      {"binary data ending inside the last word",
       [&](FrameBuilder& f) { f.Binary(Address::Short(4), binary_seven, 8); }, "ABCDEFG", 6, 0x80},
      {"binary data ending at a word's end",
       [&](FrameBuilder& f) { f.Binary(Address::Short(4), binary_word_end, 7); },
       std::string("\x01\x7F\x00\x55\x2A\x41", 6), 6, 0x80},
      {"secure", [](FrameBuilder& f) { f.Secure(Address::Short(6), 0, "SECRET"); }, "SECRET", 0, 0x80},
      {"secure of single bits", [](FrameBuilder& f) { f.Secure(Address::Short(6), 2, "1011"); },
       std::string("\x01\x00\x01\x01", 4), 0, 0x80},
      {"short message digits", [](FrameBuilder& f) { f.ShortDigits(Address::Short(7), "123"); }, "123", 2, 0x80},
      {"short message digits, then spaces", [](FrameBuilder& f) { f.ShortDigits(Address::Short(7), "12"); }, "12",
       2, 0x80},
      {"short message one digit", [](FrameBuilder& f) { f.ShortDigits(Address::Short(7), "1"); }, "1", 2, 0x80},
      {"short message on a long address",
       [](FrameBuilder& f) { f.ShortDigits(Address::Long(10), "12345678"); }, "12345678", 2, 0x80},
      {"short message on a long address, all-space second word",
       [](FrameBuilder& f) { f.ShortDigits(Address::Long(10), "123"); }, "123", 2, 0x80},
      {"address only", [](FrameBuilder& f) { f.AddressOnly(Address::Short(3)); }, "", 0, 0x80},
  };
  // Each row gets its own harness, so no message, event or decoder state passes from one row to
  // the next.
  for (const MessageCase& c : cases) {
    StackSessionHarness h;
    FeedStream(h, [&](flexgen::Stream& s) { c.build(s.Frame(0)); });
    // Stops the test here if the count is wrong, because the next line indexes the first message.
    ASSERT_EQ(h.messages.size(), 1u) << c.name;
    const Delivered& m = h.messages[0];
    // Compared as hex so that a failure in a binary row shows bytes such as 00 and 7F readably.
    EXPECT_EQ(Hex(m.text), Hex(c.text)) << c.name;
    // The count is checked apart from the text: a row with a zero byte in the middle still has to
    // report all its characters, six for the binary data ending at a word's end.
    EXPECT_EQ(m.Chars(), c.text.size()) << c.name;
    EXPECT_EQ(m.VectorType(), c.vector_type) << c.name;
    EXPECT_EQ(m.Status(), c.status) << c.name;
    EXPECT_EQ(m.get_msg_error, c.get_msg_error) << c.name;
    // This byte becomes nonzero for temporary addresses (0x82 for number 2 in the test further
    // down), so ordinary addresses must leave it 0.
    EXPECT_EQ(m.attr[13], 0) << c.name;
  }
}

// Sends four messages in one frame, each with its own address index, and checks how address,
// vector and header details are packed into the attribute bytes. The index in byte 12 is the key
// for finding a message again, so the indexes must stay distinct.
TEST(StackAssembly, AttributeFieldsOfAddressAndVector) {
  StackSessionHarness h;
  FeedStream(h, [](flexgen::Stream& s) {
    FrameBuilder& f = s.Frame(0);
    f.Alpha(Address::Long(0x20).WithFlag(), "FLAGS", With([](auto& o) {
              o.phase = Phase::C;
              o.message_number = 33;
              o.header_flags = 2;  // header bit 20
            }));
    f.AddressOnly(Address::Short(0x41), With([](auto& o) { o.phase = Phase::B; }));
    // The error mark on this short message does not drop it: it comes back as the top bit of
    // attribute byte 7, above the code value 5. The 17 comes back in the low six bits of the
    // number.
    f.ShortCode(Address::Short(0x42), 2, 5, 17, flexgen::ErrorMark::Set);
    const std::uint16_t bits[] = {1, 0, 1};
    // The last argument is the four flag bits. Reversed, 1001 is again 1001, so 9 moved up by four
    // bits gives 0x90.
    f.Binary(Address::Short(0x43), bits, 1, 0x9);
  });
  ASSERT_EQ(h.messages.size(), 4u);
  // Finds a message by address index, so the checks don't depend on the delivery order. The result
  // refers into h.messages and stays valid only while nothing more is fed.
  auto by_index = [&](BYTE index) -> const Delivered& {
    for (const Delivered& m : h.messages) {
      if (m.attr[12] == index) return m;
    }
    ADD_FAILURE() << "no message for " << int(index);
    // Reached only after a recorded failure. Some reference has to be returned, and the size check
    // above guarantees that element 0 exists.
    return h.messages[0];
  };
  std::vector<unsigned> sequence;
  // The number packs two values: the low six bits come from the message itself (17 and 33 below),
  // the bits above them are the sequence number.
  for (const Delivered& m : h.messages) sequence.push_back(m.Number() >> 6);
  // Messages may be finished in another order than they were created, so the sequence numbers are
  // sorted before the comparison.
  std::sort(sequence.begin(), sequence.end());
  EXPECT_EQ(sequence, (std::vector<unsigned>{0, 1, 2, 3})) << "one sequence number per created message";
  const Delivered& address_only = by_index(0x41);
  EXPECT_EQ(address_only.attr[12], 0x41);
  EXPECT_EQ(address_only.attr[9], 0x80 | 1) << "finished at once, phase B";
  EXPECT_EQ(address_only.Words(), 0u);
  const Delivered& code = by_index(0x42);
  EXPECT_EQ(code.VectorType(), 2u);
  EXPECT_EQ(code.attr[7], 0x80 | 5) << "flag bit 11 and code bits 2-4";
  EXPECT_EQ(code.Number() & 0x3F, 17u);
  EXPECT_EQ(code.attr[9] & 0x80, 0x80);

  const Delivered& alpha = by_index(0x20);
  EXPECT_EQ(alpha.text, "FLAGS");
  EXPECT_EQ(alpha.attr[12], 0x20);
  EXPECT_EQ(alpha.attr[9], 0x20 | 0x08 | 2) << "long, address flag, phase C";
  EXPECT_EQ(alpha.attr[7], 0x40) << "header bit 20";
  EXPECT_EQ(alpha.Number() & 0x3F, 33u);
  EXPECT_EQ(alpha.BitsPerChar(), 7u);
  // The signature is the inverted character sum cut to seven bits. For FLAGS the sum is
  // 70+76+65+71+83 = 365, its low seven bits are 109, and inverting them gives 18.
  EXPECT_EQ(alpha.attr[6], (~('F' + 'L' + 'A' + 'G' + 'S')) & 0x7F);

  const Delivered& binary = by_index(0x43);
  EXPECT_EQ(binary.BitsPerChar(), 1u);
  EXPECT_EQ(binary.attr[7], 0x90) << "second word flags 1001 reversed into bits 4-7";
  EXPECT_EQ(binary.text, std::string("\x01\x00\x01", 3));
}

// A message in two parts with four empty frames between them. The first part must be held over
// those frames and be delivered once, joined, when the last part ends.
TEST(StackAssembly, FragmentsJoinAcrossFrames) {
  StackSessionHarness h;
  FeedStream(h, [](flexgen::Stream& s) {
    s.Frame(0).Alpha(Address::Short(9), "FIRST PART, ", With([](auto& o) {
      o.more = MoreFragments::Yes;
      o.message_number = 12;
      // The signature has to cover the text of both parts, so it is worked out from the joined
      // text and put into the first one.
      o.signature = flexgen::AlphaSignature("FIRST PART, SECOND PART");
    }));
    // Empty frames still end, and each end counts toward the time-out. This gap is well below the
    // 33 ends that a later test needs to give up on a message.
    for (std::uint8_t f = 1; f < 5; ++f) s.Frame(f);
    s.Frame(5).Alpha(Address::Short(9), "SECOND PART", With([](auto& o) {
      o.message_number = 12;
      // A continuation carries its own number, here 0, which differs from the default that marks a
      // first fragment.
      o.fragment_number = 0;
    }));
  });
  ASSERT_EQ(h.messages.size(), 1u);
  const Delivered& m = h.messages[0];
  EXPECT_EQ(m.text, "FIRST PART, SECOND PART");
  EXPECT_EQ(m.Status(), 0x80);
  EXPECT_EQ(m.attr[9] & 0x10, 0x10) << "continued";
  EXPECT_EQ(m.get_msg_error, 0u) << "the signature covers both fragments";
}

// Runs the same split message twice: with fragment number 0, which follows the first fragment, and
// with 1, which skips a number. The text is joined in both runs, and only the status tells them
// apart.
TEST(StackAssembly, SplitMessageAndOutOfSequenceFragment) {
  for (const std::uint8_t second_number : {0, 1}) {
    StackSessionHarness h;
    FeedStream(h, [&](flexgen::Stream& s) {
      s.Frame(0).Alpha(Address::Short(9), "ABCDE", With([](auto& o) {
        o.more = MoreFragments::Yes;
        o.message_number = 3;
      }));
      s.Frame(1).Alpha(Address::Short(9), "FGH", With([&](auto& o) {
        o.message_number = 3;
        o.fragment_number = second_number;
      }));
    });
    ASSERT_EQ(h.messages.size(), 1u);
    const Delivered& m = h.messages[0];
    // Both fragments are encoded once more outside the stream, only to learn how many words each
    // takes. The control values repeat those sent above.
    flexgen::AlphaFragmentSpec first;
    first.text = "ABCDE";
    first.control = {3, flexgen::kFirstFragment, MoreFragments::Yes};
    flexgen::AlphaFragmentSpec second;
    second.text = "FGH";
    second.control = {3, second_number, MoreFragments::No};
    EXPECT_EQ(m.Words(), flexgen::EncodeAlphaFragment(first).size() + flexgen::EncodeAlphaFragment(second).size())
        << "the lengths of both fragments";
    EXPECT_EQ(m.text, "ABCDEFGH");
    EXPECT_EQ(m.attr[9] & 0x10, 0x10);
    // An out-of-sequence part is not thrown away: the message ends with 0x60, which lacks the
    // complete bit 0x80 but still holds all eight characters.
    EXPECT_EQ(m.Status(), second_number == 0 ? 0x80 : 0x60) << "fragment number " << int(second_number);
  }
}

// The first fragment promises more and nothing follows. The end of the frame that carried it
// counts as the first, so the message lives through 32 ends and is given up at the next.
TEST(StackAssembly, MissingContinuationTimesOutAtThe33rdEndOfFrame) {
  StackSessionHarness h;
  flexgen::Stream s;
  s.Frame(0).Alpha(Address::Short(9), "WAITING", With([](auto& o) { o.more = MoreFragments::Yes; }));
  // Frames 0 to 32 are 33 frames, exactly enough for the time-out and no more.
  for (std::uint8_t f = 1; f <= 32; ++f) s.Frame(f);
  const std::vector<std::uint32_t> words = s.Words();
  std::size_t end_of_frames = 0;
  // Fed word by word, because the point of the test is the moment of delivery, and feeding
  // everything at once would show only the final result.
  for (std::uint32_t w : words) {
    h.Feed(w);
    // A status packet has 0x7F in its top byte. The end-of-frame bit is tested as well, since
    // other status packets must not be counted.
    if ((w >> 24) == 0x7F && (w & flexgen::kStatusEndOfFrame) != 0) {
      ++end_of_frames;
      if (end_of_frames <= 32) {
        EXPECT_TRUE(h.messages.empty()) << "delivered after " << end_of_frames;
      }
    }
  }
  // Makes sure the generated stream really had 33 ends, so that the checks inside the loop were
  // all reached.
  ASSERT_EQ(end_of_frames, 33u);
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].Status(), 0x50);
  EXPECT_EQ(h.messages[0].text, "WAITING");
}

// With no first fragment waiting there is nothing to join the text to, so the part is discarded
// and leaves only runtime code 0x41.
TEST(StackAssembly, ContinuationWithoutFirstFragmentIsDropped) {
  StackSessionHarness h;
  FeedStream(h, [](flexgen::Stream& s) {
    s.Frame(0).Alpha(Address::Short(9), "ORPHAN", With([](auto& o) { o.fragment_number = 0; }));
  });
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.RuntimeCodes(), std::vector<DWORD>{0x41});
}

// Cuts the end off a message, so its frame closes while words are still awaited. The message must
// come out with what it has, not stay open or get lost.
TEST(StackAssembly, FrameEndingBeforeTheLastWordFlushesTheMessage) {
  flexgen::Stream s;
  s.Frame(0).Alpha(Address::Short(9), "ABCDEFGHIJKLMNOPQRSTUV");  // nine words, the last with ETX
  std::vector<std::uint32_t> words = s.Words();
  // Drop the message's last two word packets.
  std::size_t last = words.size();
  // Looks from the back for the last word packet, whose top byte is its word number, 2 to 87. The
  // decrement sits in the condition so that index 0 is visited without the unsigned counter
  // wrapping.
  for (std::size_t i = words.size(); i-- > 0;) {
    if ((words[i] >> 24) >= 2 && (words[i] >> 24) <= 0x57) {
      last = i;
      break;
    }
  }
  // If no word packet was found, last still equals the size, and the erase below would run past
  // the end.
  ASSERT_LT(last, words.size());
  // The range is half open: from last - 1 up to but not including last + 1, which is two packets.
  words.erase(words.begin() + static_cast<long>(last) - 1, words.begin() + static_cast<long>(last) + 1);
  StackSessionHarness h;
  EXPECT_TRUE(h.FeedAll(words).empty());
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].Status(), 0x44);
  // Of the seven words one is the header, the next holds the signature and two characters, and the
  // other five hold three each: 2 + 15 = 17 characters, A to Q.
  EXPECT_EQ(h.messages[0].text, "ABCDEFGHIJKLMNOPQ") << "the characters of the seven words that came";
}

TEST(StackAssembly, TwoAddressesShareAMessage) {
  StackSessionHarness h;
  FeedStream(h, [](flexgen::Stream& s) {
    s.Frame(0).Alpha({Address::Short(1), Address::Short(2)}, "SHARED TEXT");
  });
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_EQ(h.messages[0].attr[12], 1);
  EXPECT_EQ(h.messages[1].attr[12], 2);
  for (const Delivered& m : h.messages) {
    EXPECT_EQ(m.text, "SHARED TEXT");
    EXPECT_EQ(m.get_msg_error, 0u);
  }
  // Each taker checks the header's own check value: both copies are whole.
  EXPECT_EQ(h.messages[0].Status(), 0x80);
  EXPECT_EQ(h.messages[1].Status(), 0x80);
  EXPECT_TRUE(h.RuntimeCodes().empty());
}

TEST(StackAssembly, ThirdAddressOnASharedWordIsDroppedWithAnEvent) {
  flexgen::AlphaFragmentSpec fragment;
  fragment.text = "AB";
  const std::vector<std::uint32_t> words = flexgen::EncodeAlphaFragment(fragment);
  StackSessionHarness h;
  for (unsigned index : {1u, 2u, 3u}) h.Feed(RawAddress(4 + index - 1, index));
  for (unsigned index : {1u, 2u, 3u}) {
    h.Feed(flexgen::WordPacket(static_cast<std::uint8_t>(4 + index - 1),
                               flexgen::MessageVector(flexgen::VectorType::Alphanumeric, 7, 2)));
  }
  h.Feed(flexgen::WordPacket(7, words[0]));
  h.Feed(flexgen::WordPacket(8, words[1]));
  h.Feed(EndOfFrame());
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_EQ(h.messages[0].attr[12], 1);
  EXPECT_EQ(h.messages[1].attr[12], 2);
  EXPECT_EQ(h.messages[0].Status(), 0x80);
  EXPECT_EQ(h.messages[1].Status(), 0x80);
  EXPECT_EQ(h.RuntimeCodes(), std::vector<DWORD>{CVFS_RT_THIRD_SHARER}) << "the third is dropped, and said so";
}

TEST(StackAssembly, TemporaryAddressAssignmentUsedAndExpired) {
  {
    StackSessionHarness h;
    FeedStream(h, [](flexgen::Stream& s) {
      // Sent in frame 3, this ties temporary address 2 to the receiver of address 5 for frame 5.
      // No message is delivered for the assignment itself.
      s.Frame(3).TempAssign(Address::Short(5), 2, 5);
      s.Frame(4);
      s.Frame(5).Alpha(Address::Temporary(2), "GROUP CALL");
    });
    ASSERT_EQ(h.messages.size(), 1u);
    const Delivered& m = h.messages[0];
    EXPECT_EQ(m.text, "GROUP CALL");
    EXPECT_EQ(m.attr[12], 5) << "names the address that received the assignment";
    // The top bit says that a temporary address was used, and the low bits give its number: 0x80 |
    // 2.
    EXPECT_EQ(m.attr[13], 0x82);
    EXPECT_EQ(m.attr[9] & 0x40, 0x40);
    EXPECT_EQ(m.Status(), 0x80);
  }
  {
    StackSessionHarness h;
    // The same assignment, but frame 5 passes without a message. Its end uses up the assignment,
    // and the caller gets an empty message with status 0x48 so that the loss is visible.
    FeedStream(h, [](flexgen::Stream& s) {
      s.Frame(3).TempAssign(Address::Short(5), 2, 5);
      s.Frame(4);
      s.Frame(5);
    });
    ASSERT_EQ(h.messages.size(), 1u);
    const Delivered& m = h.messages[0];
    EXPECT_EQ(m.VectorType(), 1u);
    EXPECT_EQ(m.Chars(), 0u);
    EXPECT_EQ(m.Status(), 0x48);
    EXPECT_EQ(m.attr[13], 0x82);
    EXPECT_EQ(m.attr[12], 5);
  }
  {
    // A temporary address without an assignment is not for this receiver.
    StackSessionHarness h;
    FeedStream(h, [](flexgen::Stream& s) { s.Frame(5).Alpha(Address::Temporary(2), "NOT MINE"); });
    EXPECT_TRUE(h.messages.empty());
  }
}

// The vector is accepted, but this subtype yields no text and does not finish the message, so only
// the end of the frame closes it.
TEST(StackAssembly, ShortMessageSubtypeThreeHasNoCharacters) {
  StackSessionHarness h;
  FeedStream(h, [](flexgen::Stream& s) { s.Frame(0).ShortCode(Address::Short(5), 3, 0xABC); });
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].Chars(), 0u);
  EXPECT_EQ(h.messages[0].Status(), 0x44) << "finished by the flush";
  EXPECT_EQ(h.messages[0].get_msg_error, 0u);
}

TEST(StackAssembly, ReleaseWordsOfAFragmentedMessage) {
  StackSessionHarness h;
  FeedStream(h, [](flexgen::Stream& s) {
    s.Frame(0).Alpha(Address::Temporary(0), "X");  // dropped: no assignment
    s.Frame(1).Alpha(Address::Short(9), "AB", With([](auto& o) { o.more = MoreFragments::Yes; }));
    s.Frame(2).Alpha(Address::Short(9), "CD", With([](auto& o) { o.fragment_number = 0; }));
  });
  ASSERT_EQ(h.messages.size(), 1u);
  // First fragment: bit 23 word not sent (first fragment), release on finish cleared.
  // Continuation: bit 23 word, then the release word.
  EXPECT_EQ(h.EventsOf(StackEventKind::ControlWord), (std::vector<DWORD>{0x03800000, 0x03800000}));
}

// Regression (fuzzing): a long address's second vector word that never came leaves its phase
// expecting one after the flush. The word taken for it must not reach the freed node, whose old
// message slot now belongs to a message of another phase.
TEST(StackAssembly, StaleSecondVectorWordAfterAFlushTouchesNoOtherMessage) {
  flexgen::NumericSpec request;
  const std::vector<std::uint8_t> digits = flexgen::NumericDigits("12345678");
  request.digits = digits;
  const flexgen::NumericEncoding numeric = flexgen::EncodeNumeric(request);
  // The digits are fed by hand as words 3 and 4 below, so the encoding must be exactly two words
  // long.
  ASSERT_EQ(numeric.words.size(), 2u);
  StackSessionHarness h;
  // Bit 20 makes the address a long one, so phase C expects two vector words. Only the first is
  // sent before the frame ends.
  const std::uint32_t long_address = RawAddress(5, 4, 2) | (1u << 20);
  h.Feed(long_address);
  h.Feed(flexgen::WordPacket(5, flexgen::ShortMessageVector(0, 0x123), Phase::C));
  h.Feed(EndOfFrame());  // flushes the short message; phase C still awaits its second word
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].Status(), 0x44);
  // A new message on another phase, opened right after the flush so that it can take over the slot
  // just freed.
  h.Feed(RawAddress(2, 5, 0));
  h.Feed(flexgen::WordPacket(2, flexgen::NumericVector(flexgen::VectorType::StandardNumeric, 3, 2,
                                                       numeric.CheckLow4())));
  h.Feed(flexgen::WordPacket(3, numeric.words[0]));
  // Sent between the two numeric words, while the new message is still open. Had it reached that
  // message, the digits or the status checked below would be wrong.
  h.Feed(flexgen::WordPacket(8, 0x1FFFFF, Phase::C));  // taken as phase C's second vector word
  h.Feed(flexgen::WordPacket(4, numeric.words[1]));
  ASSERT_EQ(h.messages.size(), 2u);
  EXPECT_EQ(h.messages[1].text, "12345678");
  EXPECT_EQ(h.messages[1].Status(), 0x80);
  EXPECT_EQ(h.RuntimeCodes(), std::vector<DWORD>{7}) << "the stale word is dropped as unawaited";
}

}  // namespace
}  // namespace stacktest

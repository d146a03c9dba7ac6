// Message retrieval: buffer sizes, read information, reading stored messages later, deletion.
#include <gtest/gtest.h>

#include <cstring>

#include "stack_streams.h"

namespace stacktest {
namespace {

// Runs one alphanumeric message and keeps it stored; returns its identifier.
BYTE StoreAlpha(StackSessionHarness& h, const char* text, const flexgen::MessageOptions& o = {}) {
  // The text fits one fragment, so the message is finished by the end of this feed and the
  // callback has already recorded its identifier.
  FeedStream(h, [&](flexgen::Stream& s) { s.Frame(0).Alpha(Address::Short(5), text, o); });
  // An ASSERT_ macro cannot be used in a function that returns a value, so the test goes on after
  // a failure here and the next line must handle an empty list.
  EXPECT_EQ(h.kept_ids.size(), 1u);
  return h.kept_ids.empty() ? 0 : h.kept_ids[0];
}

struct BufferCase {
  // Passed as the buffer length; an error of 0 means the call must succeed.
  DWORD length;
  DWORD error;
  const char* expected;  // the buffer afterwards, '.' for untouched
};

TEST(StackReader, BufferSizes) {
  const BufferCase cases[] = {
      {6, 0, "HELLO!........"},
      {10, 0, "HELLO!........"},
      {5, CVFS_ERR_BUFFER, "HELLO........."},
      {1, CVFS_ERR_BUFFER, "H............."},
      {0, CVFS_ERR_BUFFER,".............."},
  };
  StackSessionHarness h(OnReady::ReadAndKeep);
  const BYTE id = StoreAlpha(h, "HELLO!");
  for (const BufferCase& c : cases) {
    // Fourteen dots and a terminator: the longest write is six characters, so the terminator
    // survives for the string comparison. The dots after "HELLO!" also show that the call appends
    // no NUL.
    char buffer[15] = "..............";
    // A stale value that a successful call must replace with 0.
    SetLastError(99);
    const BOOL ok = CVFSGetMsg(h.Session(), &id, reinterpret_cast<BYTE*>(buffer), c.length, nullptr);
    EXPECT_EQ(ok, c.error == 0 ? TRUE : FALSE) << c.length;
    EXPECT_EQ(GetLastError(), c.error) << c.length;
    EXPECT_STREQ(buffer, c.expected) << c.length;
  }
  // A missing buffer holds nothing.
  EXPECT_FALSE(CVFSGetMsg(h.Session(), &id, nullptr, 6, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_BUFFER);
}

TEST(StackReader, SignatureFailureStillFillsTheBuffer) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  flexgen::MessageOptions o;
  // The right signature is 0x45: the characters add up to 0x1BA, and ~0x1BA & 0x7F = 0x45. Zero
  // therefore fails the check.
  o.signature = 0;
  // The harness keeps the identifier even when its own read fails, so the bad signature does not
  // upset StoreAlpha.
  const BYTE id = StoreAlpha(h, "SIGNED", o);
  char buffer[7] = {};
  EXPECT_FALSE(CVFSGetMsg(h.Session(), &id, reinterpret_cast<BYTE*>(buffer), 6, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_SIGNATURE);
  EXPECT_STREQ(buffer, "SIGNED");
  // A short buffer is reported as too small; the signature is not checked then.
  EXPECT_FALSE(CVFSGetMsg(h.Session(), &id, reinterpret_cast<BYTE*>(buffer), 3, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_BUFFER);
}

TEST(StackReader, FragmentStartsAndRepeatedReads) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  FeedStream(h, [](flexgen::Stream& s) {
    flexgen::MessageOptions o;
    o.max_fragment_words = 4;
    s.Frame(0).Alpha(Address::Short(5), "A MESSAGE SPLIT INTO SEVERAL FRAGMENTS", o);
    s.Frame(1).AddressOnly(Address::Short(6));
  });
  ASSERT_EQ(h.kept_ids.size(), 2u);
  ASSERT_EQ(h.messages.size(), 2u);
  const Delivered* split = &h.messages[0];
  const Delivered* empty = &h.messages[1];
  // The messages may finish in either order. Attribute byte 12 holds the address index, and 5
  // marks the split one.
  if (split->attr[12] != 5) std::swap(split, empty);
  EXPECT_EQ(split->text, "A MESSAGE SPLIT INTO SEVERAL FRAGMENTS");
  EXPECT_EQ(split->get_msg_error, 0u);
  char buffer[64];
  // The reserved members get marker values so that any write to them shows.
  MessageReadInfo info{0xAAAAAAAA, 0xBBBBBBBB, 0};
  ASSERT_TRUE(CVFSGetMsg(h.Session(), &split->id, reinterpret_cast<BYTE*>(buffer), sizeof buffer, &info));
  EXPECT_EQ(std::string(buffer, split->Chars()), split->text) << "a stored message reads the same later";
  // Fragments of 4 words: 8 characters in the first (its signature word holds two), 9 in each
  // later one: 38 characters make 5 fragments.
  EXPECT_EQ(info.fragment_starts, 5u);
  EXPECT_EQ(info.reserved0, 0xAAAAAAAAu);
  EXPECT_EQ(info.reserved1, 0xBBBBBBBBu);
  // A nonzero start proves that the call writes the 0 itself for a message without text.
  info.fragment_starts = 99;
  ASSERT_TRUE(CVFSGetMsg(h.Session(), &empty->id, reinterpret_cast<BYTE*>(buffer), sizeof buffer, &info));
  EXPECT_EQ(info.fragment_starts, 0u);
  ASSERT_TRUE(CVFSDeleteMsg(h.Session(), &split->id));
  EXPECT_FALSE(CVFSGetMsg(h.Session(), &split->id, reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  // Deleting one message leaves the other stored. Without an attribute buffer the call just tells
  // whether the identifier is found.
  EXPECT_TRUE(CVFSGetMsgAttrib(h.Session(), &empty->id, nullptr, 0));
}

}  // namespace
}  // namespace stacktest

// Tests of the stack's outside face: sessions, error codes, last-error rules, texts and the fault rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "stack_harness.h"

namespace stacktest {
namespace {

// An address packet with no vector: the address alone is a complete message.
constexpr std::uint32_t AddressOnly(unsigned index) { return 0x01000080u | (index << 8); }

// One row of the text table. size is the buffer size handed to the call and includes the
// terminator, so size 6 leaves five characters, "Inval", and size 1 an empty string.
struct ErrorTextCase {
  DWORD code;
  DWORD size;
  const char* text;
};

TEST(StackErrorString, TextsFormatsAndTruncation) {
  // Codes 0x200002xx and 0x200003xx put their low byte into the text in decimal: 0x20000281 holds
  // 0x81, so 129. A code without a text of its own is printed whole: 0x2000000C is 536870924.
  const ErrorTextCase cases[] = {
      {0x20000001, 512, "Could not allocate heap space"},
      {0x20000002, 512, "Library was already started"},
      {0x20000003, 512, "Library has not been started"},
      {0x20000004, 512, "Could not initialize stack"},
      {0x20000005, 512, "Invalid session handle"},
      {0x20000007, 512, "Invalid message handle"},
      {0x20000008, 512, "Buffer too small for message"},
      {0x20000009, 512, "Message constructed but failed signature check"},
      {0x2000000A, 512, "Could not build message fatal error"},
      {0x2000000B, 512, "Unknown message build error"},
      {0x2000000E, 512, "Unrecoverable library error"},
      {0x20000106, 512, "Out of message build space"},
      {0x20000108, 512, "Stack exception"},
      {0x20000109, 512, "Callback exception"},
      {0x2000010A, 512, "Illegal packet value"},
      {0x20000305, 512, "Runtime error 5"},
      {0x200003FF, 512, "Runtime error 255"},
      {0x20000281, 512, "Stack fatal error 129"},
      {0x20000200, 512, "Stack fatal error 0"},
      {0x2000000C, 512, "Unknown error 536870924"},
      {0x20000006, 512, "Unknown error 536870918"},
      {0x00000005, 512, "Unknown error 5"},
      {0x20000400, 512, "Unknown error 536871936"},
      // A code whose own text is a format keeps the text as it stands.
      {0x20000100, 512, "Stack fatal error %lu"},
      {0x20000005, 6, "Inval"},
      {0x20000305, 8, "Runtime"},
      {0x20000005, 1, ""},
  };
  for (const ErrorTextCase& c : cases) {
    char buffer[600];
    // Filled with 'x' so that a missing terminator shows up in the comparison and is not hidden by
    // a zero already there.
    std::memset(buffer, 'x', sizeof buffer);
    SetLastError(4321);
    const DWORD length = CVFSGetErrorString(c.code, buffer, c.size);
    EXPECT_STREQ(buffer, c.text) << std::hex << c.code << " size " << std::dec << c.size;
    // The result is the length actually written, after truncation and without the terminator.
    EXPECT_EQ(length, std::strlen(c.text)) << std::hex << c.code;
    EXPECT_EQ(GetLastError(), 4321u) << "CVFSGetErrorString must not set the last error";
  }
}

TEST(StackErrorString, SizeZeroWritesNothing) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  // Not even a terminator is written. The buffer has none, so the check below passes its length
  // explicitly.
  EXPECT_EQ(CVFSGetErrorString(0x20000005, buffer, 0), 0u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(StackSession, StartTwiceOnOneThreadKeepsTheFirst) {
  StackSessionHarness h;
  ASSERT_TRUE(h.Started());
  EXPECT_NE(h.Session(), CVFS_INVALID_SESSION);
  DWORD second = 1234;
  EXPECT_FALSE(CVFSStartup(&second, nullptr, 0));
  EXPECT_EQ(GetLastError(), CVFS_ERR_ALREADY_STARTED);
  // A refused start still writes to the output: the 1234 is replaced by the invalid handle.
  EXPECT_EQ(second, CVFS_INVALID_SESSION);
  // Feed gives 0 for an accepted packet and the error code otherwise. That the first session still
  // takes packets shows the refused start did not disturb it.
  EXPECT_EQ(h.Feed(AddressOnly(3)), 0u);
  ASSERT_EQ(h.messages.size(), 1u);
  // The index given to AddressOnly comes back in attribute byte 12.
  EXPECT_EQ(h.messages[0].attr[12], 3);
}

TEST(StackSession, StartAndShutdownLeaveTheLastErrorOnSuccess) {
  DWORD session = 0;
  // An arbitrary marker: if it is still there afterwards, the successful call left the last error
  // alone.
  SetLastError(777);
  ASSERT_TRUE(CVFSStartup(&session, nullptr, 0));
  EXPECT_EQ(GetLastError(), 777u);
  // A wrong handle is refused and the session stays open, so the shutdown with the right one still
  // succeeds.
  EXPECT_FALSE(CVFSShutdown(session + 1));
  EXPECT_EQ(GetLastError(), CVFS_ERR_SESSION);
  SetLastError(778);
  EXPECT_TRUE(CVFSShutdown(session));
  EXPECT_EQ(GetLastError(), 778u);
  // The handle value is the same as before, but with no session open the error is
  // CVFS_ERR_NOT_STARTED, not CVFS_ERR_SESSION.
  EXPECT_FALSE(CVFSShutdown(session));
  EXPECT_EQ(GetLastError(), CVFS_ERR_NOT_STARTED);
  // A new session after the pairing works again.
  ASSERT_TRUE(CVFSStartup(&session, nullptr, 0));
  EXPECT_TRUE(CVFSShutdown(session));
}

TEST(StackSession, EveryHandleOfTheProcessIsTheSameValue) {
  DWORD first = 0;
  ASSERT_TRUE(CVFSStartup(&first, nullptr, 0));
  // Closed before the thread starts its own, because a second thread's start replaces a session
  // that is still open.
  ASSERT_TRUE(CVFSShutdown(first));
  DWORD on_thread = 0;
  std::thread t([&] {
    ASSERT_TRUE(CVFSStartup(&on_thread, nullptr, 0));
    EXPECT_TRUE(CVFSShutdown(on_thread));
  });
  // on_thread is written by the other thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(first, on_thread);
}

TEST(StackSession, WrongHandleFailsEveryCallAndChangesNothing) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  ASSERT_EQ(h.Feed(AddressOnly(9)), 0u);
  ASSERT_EQ(h.kept_ids.size(), 1u);
  const BYTE id = h.kept_ids[0];
  const DWORD wrong = h.Session() + 1;
  // These bytes are the word 0x01000180, the same as AddressOnly(1). The packet is legal, so the
  // handle is the only reason for the refusal.
  BYTE packet[4] = {0x80, 0x01, 0x00, 0x01};
  BYTE attr[14];
  BYTE text[4];
  EXPECT_FALSE(CVFSProcessPacket(wrong, packet));
  EXPECT_EQ(GetLastError(), CVFS_ERR_SESSION);
  EXPECT_FALSE(CVFSGetMsgAttrib(wrong, &id, attr, 0));
  EXPECT_EQ(GetLastError(), CVFS_ERR_SESSION);
  EXPECT_FALSE(CVFSGetMsg(wrong, &id, text, sizeof text, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_SESSION);
  EXPECT_FALSE(CVFSDeleteMsg(wrong, &id));
  EXPECT_EQ(GetLastError(), CVFS_ERR_SESSION);
  // Still the one message from the setup: the refused packet did not reach the callback.
  EXPECT_EQ(h.messages.size(), 1u);
  // With a null attribute buffer the call serves as a test of whether the message exists.
  EXPECT_TRUE(CVFSGetMsgAttrib(h.Session(), &id, nullptr, 0)) << "the stored message survives";
}

TEST(StackSession, ThreadWithoutSessionIsRefused) {
  StackSessionHarness h;
  ASSERT_TRUE(h.Started());
  DWORD result = 0;
  DWORD error = 0;
  std::thread t([&] {
    BYTE packet[4] = {0x80, 0x01, 0x00, 0x01};
    // The handle value is right, but a session belongs to the thread that started it, so the value
    // alone is not enough.
    result = static_cast<DWORD>(CVFSProcessPacket(h.Session(), packet));
    // The last error is kept per thread, so it has to be fetched here and not after the join.
    error = GetLastError();
  });
  t.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(error, CVFS_ERR_SESSION);
  EXPECT_TRUE(h.messages.empty());
}

TEST(StackSession, SecondThreadsSessionReplacesTheFirst) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  ASSERT_EQ(h.Feed(AddressOnly(1)), 0u);
  std::thread t([&] {
    StackSessionHarness other;
    ASSERT_TRUE(other.Started());
    EXPECT_EQ(other.Feed(AddressOnly(2)), 0u);
    ASSERT_EQ(other.messages.size(), 1u);
    // The first thread still held a kept message. With a shared decoder this one would have come
    // after it and not started again at 0.
    EXPECT_EQ(other.messages[0].id, 0) << "the decoder was built afresh";
  });
  t.join();
  // The first thread's session was replaced: refused, and its shutdown frees only its record.
  EXPECT_EQ(h.Feed(AddressOnly(3)), CVFS_ERR_SESSION);
}

TEST(StackPacket, IllegalIdentifiersAreRejectedWithoutTouchingTheDecoder) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  ASSERT_EQ(h.Feed(AddressOnly(4)), 0u);
  const BYTE id = h.kept_ids.at(0);
  // The identifier is the top byte of the word, the last byte of the packet. These values are
  // refused although 0xFF, checked below, is accepted, so the high bit alone does not decide.
  for (unsigned top : {0x80u, 0x81u, 0xC0u, 0xFEu}) {
    EXPECT_EQ(h.Feed((top << 24) | 0x123), CVFS_ERR_ILLEGAL_PACKET) << std::hex << top;
  }
  EXPECT_EQ(h.Feed(0xFF000000u), 0u) << "part identification is legal";
  EXPECT_EQ(h.Feed(0x7D000000u), 0u);
  EXPECT_EQ(h.Feed(0x58000000u), 0u);
  // The message kept before the refused packets can still be found, so they did not cause a
  // rebuild.
  EXPECT_TRUE(CVFSGetMsgAttrib(h.Session(), &id, nullptr, 0));
  EXPECT_EQ(GetLastError(), 0u);
  // A null packet gets the same error as an illegal identifier.
  EXPECT_FALSE(CVFSProcessPacket(h.Session(), nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_ILLEGAL_PACKET);
}

TEST(StackPacket, SuccessfulCallsClearTheLastError) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  BYTE packet[4] = {0x80, 0x06, 0x00, 0x01};
  // A nonzero marker is set before each call, so the 0 read afterwards must come from that call.
  // This differs from CVFSStartup and CVFSShutdown, which leave the last error as it was on
  // success.
  SetLastError(55);
  ASSERT_TRUE(CVFSProcessPacket(h.Session(), packet));
  EXPECT_EQ(GetLastError(), 0u);
  const BYTE id = h.kept_ids.at(0);
  BYTE attr[14];
  SetLastError(55);
  EXPECT_TRUE(CVFSGetMsgAttrib(h.Session(), &id, attr, 0xFFFFFFFF));
  EXPECT_EQ(GetLastError(), 0u);
  SetLastError(55);
  EXPECT_TRUE(CVFSGetMsgAttrib(h.Session(), &id, nullptr, 0));
  EXPECT_EQ(GetLastError(), 0u);
  // Filled with 7 to show which fields are written: reserved0 keeps it, while fragment_starts
  // becomes 0.
  MessageReadInfo info{7, 7, 7};
  BYTE text[1];
  SetLastError(55);
  // Size 0 is enough because an address-only message has no text.
  EXPECT_TRUE(CVFSGetMsg(h.Session(), &id, text, 0, &info));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(info.reserved0, 7u);
  EXPECT_EQ(info.fragment_starts, 0u) << "an address-only message has no fragments";
  SetLastError(55);
  EXPECT_TRUE(CVFSDeleteMsg(h.Session(), &id));
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(StackMessage, UnknownDeletedAndNullHandles) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  ASSERT_EQ(h.Feed(AddressOnly(4)), 0u);
  const BYTE id = h.kept_ids.at(0);
  // Just one message is stored, and its id is not 200, so this handle names nothing.
  const BYTE unknown = 200;
  BYTE buffer[8];
  EXPECT_FALSE(CVFSGetMsgAttrib(h.Session(), &unknown, nullptr, 0));
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  EXPECT_FALSE(CVFSGetMsg(h.Session(), &unknown, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  EXPECT_FALSE(CVFSDeleteMsg(h.Session(), &unknown));
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one list.
  for (auto call : {+[](DWORD s) { return CVFSGetMsgAttrib(s, nullptr, nullptr, 0); },
                    +[](DWORD s) { return CVFSDeleteMsg(s, nullptr); },
                    +[](DWORD s) { return CVFSGetMsg(s, nullptr, nullptr, 0, nullptr); }}) {
    EXPECT_FALSE(call(h.Session()));
    EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  }
  // The id is valid until this delete; afterwards reading it and deleting it again both fail like
  // an unknown handle.
  ASSERT_TRUE(CVFSDeleteMsg(h.Session(), &id));
  EXPECT_FALSE(CVFSGetMsgAttrib(h.Session(), &id, nullptr, 0));
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  EXPECT_FALSE(CVFSDeleteMsg(h.Session(), &id));
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
}

TEST(StackFaultRule, CallbackExceptionRebuildsTheDecoder) {
  StackSessionHarness h(OnReady::ReadAndKeep);
  ASSERT_EQ(h.Feed(AddressOnly(1)), 0u);
  ASSERT_EQ(h.Feed(AddressOnly(2)), 0u);
  // Makes sure the loop below has something to check.
  ASSERT_EQ(h.kept_ids.size(), 2u);
  // Makes the harness callback throw on the next finished message. The packet call returns an
  // error instead of letting the exception out to the test.
  h.throw_on_ready = true;
  EXPECT_EQ(h.Feed(AddressOnly(3)), CVFS_ERR_CALLBACK_EXCEPTION);
  // Must run before the next Feed: identifiers start again at 0, so an old handle with that number
  // would then find the new message.
  for (BYTE id : h.kept_ids) {
    EXPECT_FALSE(CVFSGetMsgAttrib(h.Session(), &id, nullptr, 0)) << "message " << int(id) << " survived";
    EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  }
  // The session survives and identifiers restart at 0.
  h.throw_on_ready = false;
  ASSERT_EQ(h.Feed(AddressOnly(5)), 0u);
  EXPECT_EQ(h.messages.back().id, 0);
  EXPECT_EQ(h.messages.back().attr[12], 5);
}

// Calls made from inside the callback that the stack refuses.
DWORD NestedCallback(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  auto* results = reinterpret_cast<std::vector<DWORD>*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
  const DWORD session = results->at(0);
  BYTE packet[4] = {0x80, 0x07, 0x00, 0x01};
  CVFSProcessPacket(session, packet);
  results->push_back(GetLastError());
  CVFSShutdown(session);
  results->push_back(GetLastError());
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  results->push_back(CVFSGetMsgAttrib(session, handle, nullptr, 0) ? 0 : GetLastError());
  return 0;
}

TEST(StackFaultRule, NestedPacketAndShutdownAreRefused) {
  std::vector<DWORD> results;
  DWORD session = 0;
  ASSERT_TRUE(CVFSStartup(&session, &NestedCallback, reinterpret_cast<DWORD_PTR>(&results)));
  // The callback reads this entry, so it must be in place before the first packet. CVFSStartup
  // itself is given only the address of the vector.
  results.push_back(session);
  BYTE packet[4] = {0x80, 0x06, 0x00, 0x01};
  EXPECT_TRUE(CVFSProcessPacket(session, packet));
  // The refusals inside the callback set the last error, but the outer call clears it on success.
  EXPECT_EQ(GetLastError(), 0u);
  // The session handle plus three results means the callback ran once. Had the nested packet been
  // accepted, its own message would have added more entries.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[1], CVFS_ERR_STACK_EXCEPTION);
  EXPECT_EQ(results[2], CVFS_ERR_STACK_EXCEPTION);
  EXPECT_EQ(results[3], 0u) << "the session still works inside the callback";
  // The first message of a new session has id 0.
  const BYTE id = 0;
  EXPECT_TRUE(CVFSGetMsgAttrib(session, &id, nullptr, 0)) << "the message survived the refused calls";
  // The same shutdown that was refused inside the callback succeeds once the packet call has
  // returned.
  EXPECT_TRUE(CVFSShutdown(session));
}

}  // namespace
}  // namespace stacktest

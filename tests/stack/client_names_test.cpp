// A client's own names beside the public headers: the event kinds and the device module's names stay out of its way.
#include <winplat/types.h>

// Names a client may well have of its own, declared before our headers:
// any of them that a header also declared at file scope would not compile.
enum ClientEvent { MessageReady = 10, ControlWord, StatusReport, RuntimeEvent };
struct TimerState {
  int ticks = 0;
};

#include <pagestack/pagestack.h>
#include <recvdev/recvdev.h>

#include <gtest/gtest.h>

namespace {

TEST(PublicHeaders, EventKindsKeepTheirNamesAndValuesInTheirOwnScope) {
  EXPECT_EQ(static_cast<DWORD>(StackEventKind::MessageReady), 1u);
  EXPECT_EQ(static_cast<DWORD>(StackEventKind::ControlWord), 2u);
  EXPECT_EQ(static_cast<DWORD>(StackEventKind::StatusReport), 3u);
  EXPECT_EQ(static_cast<DWORD>(StackEventKind::RuntimeEvent), 4u);
  // The client's names are its own.
  EXPECT_EQ(MessageReady, 10);
  EXPECT_EQ(RuntimeEvent, 13);
  EXPECT_EQ(TimerState{}.ticks, 0);
}

}  // namespace

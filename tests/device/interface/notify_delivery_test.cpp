// Messages from a device's own packet thread reach the client's callback on the client's thread, through the notify window.
#include "context_test_support.h"

#include <flexgen/description.h>
#include <winplat/msg.h>
#include <winplat/sync.h>

#include <string>

namespace {

using context_test::ContextTest;

// One call of the callback. Text and info are copied because the callback receives only pointers,
// and the thread id is kept to show where the call ran.
struct Delivered {
  DWORD_PTR value;
  DWORD event;
  std::string text;
  tagWIRELESS_MESSINFO info;
  DWORD thread;
};

// Global because Collect is a plain function with no object to write to. It has no lock, which is
// sound only while callbacks run on the test's own thread.
std::vector<Delivered> g_delivered;

// Takes exactly info->length bytes, so the text needs no terminator and a wrong length shows up in
// the comparison.
void Collect(DWORD_PTR value, DWORD event, const BYTE* text, const tagWIRELESS_MESSINFO* info) {
  g_delivered.push_back({value, event, std::string(reinterpret_cast<const char*>(text), info->length), *info,
                         GetCurrentThreadId()});
}

// PeekMessageA returns false on an empty queue, so this drains what is waiting and returns, where
// GetMessageA would block.
void PumpWaiting() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

class DeliveryTest : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    // The records are global and outlive a test, so each test starts by emptying them.
    g_delivered.clear();
    ASSERT_EQ(Create(), 0);
    PumpWaiting();  // the status window's start-up posts
    // Slot 0 receives what the receiver's address list entry 0 takes.
    const tagWIRELESS_SOURCE source{20, 0x11, 0x1234, 0x0042, 0x22};
    ASSERT_EQ(AddSource(m_handle, &source), 0);
  }

  // Turns the description into code words and gives them to the device. The tests pump straight
  // afterwards without waiting, so they rely on the message being queued when this returns.
  void Feed(const std::string& description) { m_device->Feed(flexgen::DescriptionWords(description)); }
};

TEST_F(DeliveryTest, MessageFromThePacketThreadReachesTheCallbackOnTheClientsThread) {
  ASSERT_EQ(RegisterCallback(m_handle, Collect, 0xC0FFEE), 0);
  Feed("frame 0\n alpha addr=0 \"HELLO\"\n");
  EXPECT_TRUE(g_delivered.empty());  // nothing before the client's loop runs
  PumpWaiting();
  ASSERT_EQ(g_delivered.size(), 1u);
  const Delivered& d = g_delivered[0];
  EXPECT_EQ(d.value, 0xC0FFEEu);
  EXPECT_EQ(d.event, 1u);
  EXPECT_EQ(d.text, "HELLO");
  EXPECT_EQ(d.thread, GetCurrentThreadId());
  EXPECT_EQ(d.info.size, 28u);
  EXPECT_EQ(d.info.length, 5u);
  EXPECT_EQ(d.info.kind, 2u);
  // The two source numbers are the third and fourth fields of the source added in SetUp.
  EXPECT_EQ(d.info.source_primary, 0x1234u);
  EXPECT_EQ(d.info.source_secondary, 0x0042u);
  EXPECT_EQ(d.info.error_indicator, 0u);
  EXPECT_EQ(d.info.reserved, 0u);
}

TEST_F(DeliveryTest, OneNoteEmptiesTheQueueInOrderAndOtherNotesDoNothing) {
  ASSERT_EQ(RegisterCallback(m_handle, Collect, 1), 0);
  Feed("frame 0\n alpha addr=0 \"ONE\"\nframe 1\n alpha addr=0 \"TWO\"\nframe 2\n numeric addr=0 \"333\"\n");
  HWND notify = Context().Notify().Handle();
  ASSERT_NE(notify, nullptr);
  // SendMessageA calls the window procedure directly, so the posted notes stay in the queue. A
  // note with wParam 1 must deliver nothing, while wParam 0 below delivers all three messages at
  // once.
  EXPECT_EQ(SendMessageA(notify, WM_USER, 1, 0), 0);
  EXPECT_TRUE(g_delivered.empty());
  EXPECT_EQ(SendMessageA(notify, WM_USER, 0, 0), 0);
  ASSERT_EQ(g_delivered.size(), 3u);
  EXPECT_EQ(g_delivered[0].text, "ONE");
  EXPECT_EQ(g_delivered[1].text, "TWO");
  EXPECT_EQ(g_delivered[2].text, "333");
  EXPECT_EQ(g_delivered[2].info.kind, 1u);
  // The three notes the manager posted find the queue empty.
  PumpWaiting();
  EXPECT_EQ(g_delivered.size(), 3u);
}

TEST_F(DeliveryTest, MessageWithoutACallbackIsDroppedUnseen) {
  Feed("frame 0\n alpha addr=0 \"LOST\"\n");
  // Pumping before the registration lets the note be handled while there is no callback.
  // Registering first would leave LOST waiting for a callback that could take it.
  PumpWaiting();
  ASSERT_EQ(RegisterCallback(m_handle, Collect, 2), 0);
  Feed("frame 1\n alpha addr=0 \"SEEN\"\n");
  PumpWaiting();
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].text, "SEEN");
  EXPECT_EQ(g_delivered[0].value, 2u);
}

TEST_F(DeliveryTest, DeleteDiscardsWhatTheClientHasNotTaken) {
  ASSERT_EQ(RegisterCallback(m_handle, Collect, 3), 0);
  Feed("frame 0\n alpha addr=0 \"PENDING\"\n");
  EXPECT_EQ(DeleteDeviceContext(m_handle), 0);
  // The context is gone, so the handle is cleared to keep it from being used a second time.
  m_handle = nullptr;
  PumpWaiting();  // the notes died with the window
  EXPECT_TRUE(g_delivered.empty());
  EXPECT_EQ(module_state::OpenContextCount(), 0);
}

}  // namespace

// Delivery through a device context: a packet thread feeds the stack while the context's thread takes messages.
#include "interface/device_context.h"

#include "delivery_fixture.h"

#include <flexgen/stream.h>
#include <winplat/msg.h>
#include <winplat/sync.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace recvdev;

namespace {

using delivery_test::Bytes;

constexpr UINT kFeedDone = WM_APP + 1;
constexpr int kMessages = 40;

struct Received {
  std::vector<std::string> texts;
  std::vector<DWORD> primaries;
};

void OnMessage(DWORD_PTR value, DWORD event, const BYTE* text, const tagWIRELESS_MESSINFO* info) {
  auto* received = reinterpret_cast<Received*>(value);
  EXPECT_EQ(event, 1u);
  received->texts.emplace_back(reinterpret_cast<const char*>(text), info->length);
  received->primaries.push_back(info->source_primary);
}

// The note after each queued message reaches the context's notify window,
// which hands the message to the client's callback on the context's thread.
// Meanwhile that thread changes other sources and reads the statistics, as
// the exports and the status window do.
TEST(ContextDeliveryTest, MessagesFromThePacketThreadReachTheClientsCallback) {
  DeviceContext context;
  ASSERT_EQ(context.Notify().Start(), 0u);
  Received received;
  context.SetCallback(&OnMessage, reinterpret_cast<DWORD_PTR>(&received));
  MessageManager& manager = context.Messages();
  const tagWIRELESS_SOURCE fixed{20, 0, 4321, 0, 0};
  ASSERT_EQ(manager.AddSource(&fixed), 0);

  flexgen::Stream stream;
  for (int i = 0; i < kMessages; ++i) {
    stream.Frame(static_cast<std::uint8_t>(i)).Alpha(flexgen::Address::Short(0), "NUMBER " + std::to_string(i));
  }
  const std::vector<std::uint32_t> words = stream.Words();
  const DWORD client_thread = GetCurrentThreadId();
  DWORD session_result = 1;
  std::thread packet_thread([&] {
    session_result = manager.StartSession();
    for (std::uint32_t word : words) {
      auto bytes = Bytes(word);
      manager.ProcessPacket(bytes.data());
    }
    manager.EndSession();
    PostThreadMessageA(client_thread, kFeedDone, 0, 0);
  });

  MSG msg;
  bool done = false;
  int round = 0;
  while (!done && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kFeedDone) {
      done = true;
      continue;
    }
    DispatchMessageA(&msg);
    // Slots 1 and up come and go while messages for slot 0 arrive.
    const tagWIRELESS_SOURCE other{20, 0, static_cast<DWORD>(100 + round), 0, 0};
    if (manager.AddSource(&other) == 0) manager.DeleteSourceAt(1);
    PacketCounters packets;
    manager.TakePacketSnapshot(packets);
    ++round;
  }
  packet_thread.join();
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);

  EXPECT_EQ(session_result, 0u);
  ASSERT_EQ(received.texts.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    EXPECT_EQ(received.texts[static_cast<size_t>(i)], "NUMBER " + std::to_string(i));
    EXPECT_EQ(received.primaries[static_cast<size_t>(i)], 4321u);
  }
  EXPECT_EQ(manager.QueuedCount(), 0u);
  PacketCounters packets;
  manager.TakePacketSnapshot(packets);
  EXPECT_EQ(packets.values[0], static_cast<DWORD>(kMessages));
  EXPECT_EQ(packets.values[1], static_cast<DWORD>(kMessages));
  context.Notify().Stop();
}

}  // namespace

// The replay feeding a real message manager and paging stack: a full-speed replay delivers every message the log holds.
#include "pktlog/format.h"
#include "replay_test_support.h"

#include "config/debug_log.h"
#include "delivery/delivery_host.h"
#include "delivery/message_manager.h"
#include "ui/replay_simulator.h"
#include "core/resource_module.h"
#include "ui/window_base.h"
#include "replay_hosts.h"

#include <flexgen/description.h>
#include <flexgen/stream.h>
#include <flexgen/traffic.h>
#include <winplat/clock.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/host.h>
#include <winplat/module.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

struct Delivered {
  std::string text;
  DWORD kind;
  DWORD indicator;
  // Compares all three fields, so the final check also catches a message with the right text but
  // the wrong kind or error indicator.
  bool operator==(const Delivered&) const = default;
};

// Takes messages until TakeMessage yields none and appends them in queue order. The text is copied
// by its stated length, because the message object lives only for one turn of the loop.
void TakeAll(MessageManager& manager, std::vector<Delivered>& out) {
  while (auto message = manager.TakeMessage()) {
    const tagWIRELESS_MESSINFO* info = message->Info();
    out.push_back({std::string(reinterpret_cast<const char*>(message->Text()), info->length), info->kind,
                   info->error_indicator});
  }
}

// The client's notify window: empties the queue on each note.
class DrainWindow : public WindowBase {
 public:
  explicit DrainWindow(MessageManager& manager) : m_manager(manager) {}
  // Closes the window while this class's members still exist, since OnMessage uses both of them.
  ~DrainWindow() override { Close(); }
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_USER) {
      TakeAll(m_manager, delivered);
      return 0;
    }
    return WindowBase::OnMessage(message, wparam, lparam);
  }
  std::vector<Delivered> delivered;

 private:
  MessageManager& m_manager;
};

// Mixed traffic, and the most messages one packet can finish: 16 temporary
// assignments expiring at the end of the frame in which 31 short messages
// wait for its flush (tones are finished at once, before it).
std::vector<std::uint32_t> MixedTraffic() {
  std::vector<std::uint32_t> words;
  flexgen::TrafficOptions options;
  options.frames = 400;
  options.sources = 8;
  options.seed = 11;
  flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) { words.insert(words.end(), frame.begin(), frame.end()); });
  return words;
}

// Builds the burst as a text description and lets flexgen turn it into words. The 28 tones
// (addresses 20 to 47), 16 assignments and 31 short messages (60 to 90) make the 75 messages the
// case asks for. The short messages are spread over the phases: 11 in B, 11 in C and 9 in D.
std::vector<std::uint32_t> OneFramesEndFinishingFortySevenMessages() {
  std::string text = "frame 0\nframe 1\n";
  for (int t = 0; t < 16; ++t)
    text += "  assign addr=" + std::to_string(t + 1) + " temp=" + std::to_string(t) + " frame=3\n";
  text += "frame 2\nframe 3\n";
  for (int a = 20; a < 48; ++a) text += "  tone addr=" + std::to_string(a) + "\n";
  for (int a = 60; a < 91; ++a) {
    const char* phase = a <= 70 ? "B" : a <= 81 ? "C" : "D";
    text += "  short addr=" + std::to_string(a) + " phase=" + phase + " subtype=3 code=0x123\n";
  }
  text += "frame 4\n";
  flexgen::Stream stream;
  flexgen::ReadDescription(text, "burst", stream);
  return stream.Words();
}

TEST(ReplayDeliveryTest, AReplayAtFullGranularityDeliversEveryMessageOfTheLog) {
  HMODULE module = winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&recvdev::SetResourceModule));
  ASSERT_NE(module, nullptr);
  SetResourceModule(module);
  auto boxes = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scoped_host(boxes);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    size_t min_messages;
  };
  const Case cases[] = {
      {"mixed traffic", MixedTraffic(), 10 * static_cast<size_t>(MessageManager::kQueueSlots)},
      {"one frame's end finishing 47 messages", OneFramesEndFinishingFortySevenMessages(), 75},
  };
  for (const Case& c : cases) {
    replay_test::TempDir dir;
    const std::string path = dir.Path("traffic.pkt");
    std::vector<BYTE> log;
    for (std::uint32_t w : c.words) {
      const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(w);
      log.insert(log.end(), record.begin(), record.end());
    }
    replay_test::WriteFile(path, log);

    std::vector<Delivered> expected;
    std::vector<Delivered> replayed;
    winplat::VirtualClock clock;
    clock.Run([&] {
      // What the log holds: each packet's messages taken at once.
      {
        NoteHost host;
        MessageManager manager;
        manager.AttachHost(host);
        manager.Open();
        ASSERT_EQ(manager.StartSession(), 0u);
        for (std::uint32_t w : c.words) {
          BYTE packet[4] = {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w >> 16),
                            static_cast<BYTE>(w >> 24)};
          manager.ProcessPacket(packet);
          TakeAll(manager, expected);
        }
        manager.EndSession();
        manager.Close();
      }

      NoteHost host;
      MessageManager manager;
      manager.AttachHost(host);
      manager.Open();
      DrainWindow notify(manager);
      ASSERT_TRUE(notify.Create());
      host.notify = notify.Handle();
      ManagerHost replay_host(manager, path);
      ReplaySimulator replay;
      replay.AttachHost(replay_host);
      ASSERT_EQ(replay.Start(), ReceiverDevice::kStarted);
      SetDlgItemTextA(replay.Dialog().Handle(), kSimGranularityEdit, "10000");
      ASSERT_TRUE(winplat::ClickButton(GetDlgItem(replay.Dialog().Handle(), kSimRunButton)));
      const DWORD ticks = (replay.TotalPackets() + 9999) / 10000;
      replay_test::PumpFor(ticks * ReplaySimulator::kTickMs);
      EXPECT_EQ(replay.CurrentPacket(), replay.TotalPackets()) << c.name;
      replay_test::Pump();
      EXPECT_EQ(manager.QueuedCount(), 0u) << c.name;
      replay.Stop();
      replayed = notify.delivered;
      EXPECT_EQ(replay_host.stack_resets, 0) << c.name;
      manager.Close();
    });

    ASSERT_GE(expected.size(), c.min_messages) << c.name << ": a tick finishes more messages than the queue holds";
    EXPECT_EQ(replayed.size(), expected.size()) << c.name;
    EXPECT_TRUE(replayed == expected) << c.name;
  }
  SetResourceModule(nullptr);
  EXPECT_TRUE(boxes->MessageBoxes().empty());
}

}  // namespace

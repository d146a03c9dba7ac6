// Packets per second through one replay step at the largest granularity: log reads, the stack, the queue and its client.
#include "pktlog/format.h"
#include "config/debug_log.h"
#include "delivery/delivery_host.h"
#include "delivery/message_manager.h"
#include "ui/replay_simulator.h"
#include "core/resource_module.h"
#include "ui/window_base.h"
#include "replay_hosts.h"

#include <benchmark/benchmark.h>
#include <flexgen/traffic.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/module.h>
#include <winplat/msg.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace recvdev;

namespace {

// The client's side: takes every message and touches its text, as a callback would.
class DrainWindow : public WindowBase {
 public:
  explicit DrainWindow(MessageManager& manager) : m_manager(manager) {}
  // Closes here, while the OnMessage override still exists; in the base destructor a message would
  // no longer reach it.
  ~DrainWindow() override { Close(); }
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message != WM_USER) return WindowBase::OnMessage(message, wparam, lparam);
    // Loops until TakeMessage comes back empty, so one WM_USER clears several queued messages and
    // a late one finding nothing is harmless.
    while (auto taken = m_manager.TakeMessage()) {
      ++messages;
      benchmark::DoNotOptimize(taken->Text());
    }
    return 0;
  }
  std::int64_t messages = 0;

 private:
  MessageManager& m_manager;
};

// Dispatches what is queued for this thread and returns once the queue is empty; it does not wait
// for new messages.
void Pump() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Two hours of mixed traffic from 16 sources, as a packet log file.
std::string TrafficLog() {
  const std::string path = (std::filesystem::temp_directory_path() / ("bench-replay-" + std::to_string(getpid()) + ".pkt")).string();
  flexgen::TrafficOptions options;
  options.frames = 3840;
  options.sources = 16;
  options.seed = 11;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) {
    for (std::uint32_t w : frame) {
      const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(w);
      out.write(reinterpret_cast<const char*>(record.data()), record.size());
    }
  });
  return path;
}

// One tick of 10000 records (the largest granularity), with the slices a
// full queue cuts it into and the client's notes between them.
void BM_ReplayTick(benchmark::State& state) {
  SetResourceModule(winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&recvdev::SetResourceModule)));
  const std::string path = TrafficLog();
  NoteHost host;
  MessageManager manager;
  manager.AttachHost(host);
  manager.Open();
  DrainWindow notify(manager);
  if (!notify.Create()) {
    state.SkipWithError("no notify window");
    return;
  }
  host.notify = notify.Handle();
  ManagerHost replay_host(manager, path);
  ReplaySimulator replay;
  replay.AttachHost(replay_host);
  if (replay.Start() != ReceiverDevice::kStarted) {
    state.SkipWithError("the replay did not start");
    return;
  }
  HWND dialog = replay.Dialog().Handle();
  SetDlgItemTextA(dialog, kSimGranularityEdit, "10000");
  replay.Dialog().OnRun();
  Pump();
  // The benchmark gives the ticks itself, as fast as they run.
  replay.StopTimer(ReplaySimulator::kReplayTimer);

  std::int64_t packets = 0;
  for (auto _ : state) {
    if (replay.CurrentPacket() >= replay.TotalPackets()) {
      state.PauseTiming();
      SendDlgItemMessageA(dialog, kSimPositionSlider, TBM_SETPOS, TRUE, 0);
      SendMessageA(replay.Handle(), SimMsgApply, 0, 0);
      replay.StopTimer(ReplaySimulator::kReplayTimer);
      state.ResumeTiming();
    }
    const DWORD before = replay.CurrentPacket();
    SendMessageA(replay.Handle(), WM_TIMER, ReplaySimulator::kReplayTimer, 0);
    Pump();
    packets += replay.CurrentPacket() - before;
  }
  state.SetItemsProcessed(packets);
  state.counters["messages"] = benchmark::Counter(static_cast<double>(notify.messages), benchmark::Counter::kIsRate);
  replay.Stop();
  manager.Close();
  std::remove(path.c_str());
  SetResourceModule(nullptr);
}
BENCHMARK(BM_ReplayTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

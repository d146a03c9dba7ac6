// Benchmark: the CPU time the serial worker (and the loopback line under it) spends on one minute of 19200-baud traffic.
#include "interface/device_context.h"
#include "core/module_state.h"
#include "link/receiver_frame_format.h"
#include "link/receiver_protocol.h"
#include "serial/comm_worker.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/comm.h>
#include <winplat/loopback.h>
#include <winplat/registry.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace recvdev;

namespace {

using namespace std::chrono_literals;

// Runs a CommWorker against a simulated serial device under a virtual clock, so a minute of line
// time need not take a minute of real time. The scratch registry maps the port name to a loopback
// model, and the registered factory supplies a StreamDevice for that model. The device feeds
// frames to the line from its timer, while CountingReceiver configures the port and lets the
// worker count good frames. The mapping and the model must both be in place before the worker
// starts.
constexpr char kPort[] = "COM7";
constexpr char kModel[] = "serial-bench-receiver";

// The real receiver's line settings and nothing of its link.
class CountingReceiver : public CommWorker {
 public:
  CountingReceiver() : CommWorker(ReceiverFrameFormat(), kPort) {}
  ~CountingReceiver() override { Stop(); }
  bool ConfigurePort() override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA("baud=19200 parity=N data=8 stop=1", &dcb)) return false;
    dcb.fOutxCtsFlow = 1;
    COMMTIMEOUTS none{};
    return Port().SetCommState(&dcb) && Port().SetupComm(4096, 1024) && Port().SetCommMask(EV_ERR | EV_CTS) &&
           Port().PurgeComm(PURGE_TXCLEAR | PURGE_RXCLEAR) && Port().SetCommTimeouts(&none);
  }
  void ClosePort() override {}
  DWORD Identify() override { return 0; }
  void OnTimer(DWORD) override {}
  void OnFrame(const BYTE* frame) override { benchmark::DoNotOptimize(frame[1]); }
};

// Keeps the line full of data frames.
class StreamDevice : public winplat::LoopbackDevice {
 public:
  void OnOpen(winplat::LoopbackLine& line) override {
    m_line = &line;
    line.SetModemLines(MS_CTS_ON | MS_DSR_ON);
    line.SetTimer(1, 1ms);
  }
  void OnClose() override { m_line = nullptr; }
  void OnTimer(std::uint32_t) override {
    // With start and stop bits a byte takes ten bits, so 19200 baud carries 1920 bytes a second,
    // about 10 in each 5 ms timer period. A backlog of 192 bytes lasts 100 ms, long enough to
    // bridge many periods.
    if (m_line->PendingToHost() < 192) {
      std::vector<BYTE> batch;
      for (int i = 0; i < 16; ++i) {
        const auto frame = receiver_protocol::DataFrame(m_next_word++);
        batch.insert(batch.end(), frame.begin(), frame.end());
      }
      m_line->Send(batch);
    }
    // Armed again on each call, even when nothing was sent; without this the stream would end
    // after one batch.
    m_line->SetTimer(1, 5ms);
  }

 private:
  winplat::LoopbackLine* m_line = nullptr;
  std::uint32_t m_next_word = 0;
};

// A scratch registry naming the loopback model behind the port.
class ScratchPortMap {
 public:
  // The environment variable is set before the first registry call, so that the key is created in
  // the scratch file. The process id in the directory name keeps parallel runs apart.
  ScratchPortMap() {
    m_dir = std::filesystem::temp_directory_path() / ("serial-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
    ::setenv("RECVDEV_REGISTRY", (m_dir / "registry.reg").c_str(), 1);
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Recvdev\\Ports", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const std::string target = std::string("loopback:") + kModel;
    // REG_SZ data is stored with its terminator: "loopback:serial-bench-receiver" is 30
    // characters, so 31 bytes are written.
    RegSetValueExA(key, kPort, 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                   static_cast<DWORD>(target.size() + 1));
    RegCloseKey(key);
  }
  ~ScratchPortMap() {
    ::unsetenv("RECVDEV_REGISTRY");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

 private:
  std::filesystem::path m_dir;
};

// One iteration: start the worker, one virtual minute of traffic, stop.
void BM_OneMinuteAtFullRate(benchmark::State& state) {
  // Declared first and so destroyed last, after the model and the context are gone.
  ScratchPortMap port_map;
  module_state::EnsureAttached();
  module_state::Block().Map(("serialbench" + std::to_string(::getpid())).c_str());
  winplat::ScopedLoopbackDevice model(kModel, [] { return std::make_shared<StreamDevice>(); });
  DeviceContext context;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    winplat::VirtualClock clock;
    clock.Run([&] {
      CountingReceiver receiver;
      receiver.Attach(context);
      if (receiver.Start() != 0) {
        state.SkipWithError("the worker did not start");
        // Leaves only the lambda; the receiver's destructor still runs.
        return;
      }
      Sleep(60000);
      receiver.Stop();
      // Read after Stop, when the worker no longer adds to the counters.
      frames += receiver.Counters().good_frames;
    });
  }
  // Divides the sum by the iterations: 3 iterations with 3000 frames in all report 1000.
  state.counters["frames_per_minute"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
// The work is done on other threads too, so CPU time is taken for the whole process, while real
// time decides how many iterations run.
BENCHMARK(BM_OneMinuteAtFullRate)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

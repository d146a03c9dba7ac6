// Fixtures of the serial worker tests: a minimal receiver on the CommWorker, receiver models, a context with a log read back.
#pragma once

#include "interface/device_context.h"
#include "core/module_state.h"
#include "link/receiver_frame_format.h"
#include "link/receiver_protocol.h"
#include "serial/comm_worker.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/comm.h>
#include <winplat/host.h>
#include <winplat/loopback.h>
#include <winplat/msg.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include "comm_test_support.h"
#include "log_lines.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace recvdev;

namespace serial_test {

using namespace std::chrono_literals;
using Frame = receiver_protocol::Frame;

// Thread messages of the test receiver (worker thread).
inline constexpr UINT kMsgQueueFrames = WM_USER + 0x60;    // lParam: how many zero frames to queue
inline constexpr UINT kMsgReportErrors = WM_USER + 0x61;   // lParam: CE_* bits to report

// The least receiver on the CommWorker: the line settings of the real one,
// no link protocol. Frames are recorded (or only counted), and a frame can
// be made to block the worker for ever.
class TestReceiver : public CommWorker {
 public:
  explicit TestReceiver(std::string port) : CommWorker(ReceiverFrameFormat(), std::move(port)) {}
  ~TestReceiver() override { Stop(); }

  DWORD identify_result = 0;
  bool configure_ok = true;
  bool record_frames = true;
  // When set, the first frame blocks the worker in a wait that nothing ends.
  bool block_on_frame = false;
  // The words of the data frames, in order, when stream checking is on.
  bool check_sequence = false;

  bool ConfigurePort() override {
    if (!configure_ok) return false;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA("baud=19200 parity=N data=8 stop=1", &dcb)) return false;
    dcb.fBinary = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    COMMTIMEOUTS timeouts{};
    if (!Port().SetCommState(&dcb) || !Port().SetupComm(4096, 1024) || !Port().SetCommMask(EV_ERR | EV_CTS) ||
        !Port().PurgeComm(PURGE_TXCLEAR | PURGE_RXCLEAR) || !Port().GetCommTimeouts(&timeouts)) {
      return false;
    }
    // No time-outs until the first read completes.
    timeouts = COMMTIMEOUTS{};
    return Port().SetCommTimeouts(&timeouts);
  }
  void ClosePort() override { ++close_port_calls; }
  DWORD Identify() override { return identify_result; }
  void StartLink() override { ++link_starts; }
  void OnTimer(DWORD) override {}
  void OnFrame(const BYTE* frame) override {
    ++frame_count;
    if (record_frames) {
      std::lock_guard lock(m_mutex);
      Frame copy;
      std::copy(frame, frame + 6, copy.begin());
      m_frames.push_back(copy);
    }
    if (check_sequence && frame[0] == receiver_protocol::FrameData) {
      const std::uint32_t word = receiver_protocol::DataWord(std::span<const std::uint8_t, 6>(frame, 6));
      if (word != next_word) ++sequence_errors;
      next_word = word + 1;
    }
    if (block_on_frame) {
      HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      WaitForSingleObject(never, INFINITE);
      CloseHandle(never);
    }
  }
  void OnThreadMessage(const MSG& message) override {
    if (message.message == kMsgQueueFrames) {
      for (LPARAM i = 0; i < message.lParam; ++i) SendZeroFrame();
    } else if (message.message == kMsgReportErrors) {
      ReportCommErrors(static_cast<DWORD>(message.lParam));
    } else {
      CommWorker::OnThreadMessage(message);
    }
  }

  std::vector<Frame> Frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
  }

  std::atomic<int> close_port_calls{0};
  std::atomic<int> link_starts{0};
  std::atomic<std::uint64_t> frame_count{0};
  std::uint32_t next_word = 0;
  std::atomic<std::uint64_t> sequence_errors{0};

 private:
  mutable std::mutex m_mutex;
  std::vector<Frame> m_frames;
};

inline std::vector<BYTE> Bytes(std::initializer_list<Frame> frames) {
  std::vector<BYTE> out;
  for (const Frame& frame : frames) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// A device model that streams data frames with consecutive words at the
// line's full rate for a given time, topping up the line in small batches
// so the model itself holds little.
class StreamDevice : public winplat::LoopbackDevice {
 public:
  static constexpr std::uint32_t kBatchFrames = 16;

  explicit StreamDevice(std::chrono::nanoseconds duration) : m_duration(duration) {}

  void OnOpen(winplat::LoopbackLine& line) override {
    m_line = &line;
    m_start = line.Now();
    line.SetModemLines(MS_CTS_ON | MS_DSR_ON);
    line.SetTimer(1, 1ms);
  }
  void OnClose() override { m_line = nullptr; }
  void OnTimer(std::uint32_t) override {
    if (m_line->Now() - m_start >= m_duration) return;
    // Keep about two batches on the line: always busy, never a long backlog.
    if (m_line->PendingToHost() < 2 * kBatchFrames * 6) {
      std::vector<BYTE> batch;
      batch.reserve(kBatchFrames * 6);
      for (std::uint32_t i = 0; i < kBatchFrames; ++i) {
        const Frame frame = receiver_protocol::DataFrame(m_next_word++);
        batch.insert(batch.end(), frame.begin(), frame.end());
      }
      m_line->Send(batch);
      m_max_pending = std::max(m_max_pending.load(), m_line->PendingToHost());
    }
    m_line->SetTimer(1, 5ms);
  }

  std::uint32_t FramesSent() const { return m_next_word; }
  std::size_t MaxPending() const { return m_max_pending; }

 private:
  winplat::LoopbackLine* m_line = nullptr;
  std::chrono::nanoseconds m_duration;
  std::chrono::nanoseconds m_start{};
  std::atomic<std::uint32_t> m_next_word{0};
  std::atomic<std::size_t> m_max_pending{0};
};

// A bare device context with its log in a scratch directory, a scratch
// registry mapping COM5 to a loopback model, and a recording desktop.
class WorkerTest : public ::testing::Test {
 protected:
  static constexpr char kPort[] = "COM5";
  static constexpr char kModel[] = "serial-test-receiver";

  void SetUp() override {
    ASSERT_TRUE(module_state::EnsureAttached());
    // The module's block is shared by every process, test processes running
    // side by side included; this process's workers get a block of their own.
    ASSERT_TRUE(module_state::Block().Map(("serialtest" + std::to_string(::getpid())).c_str()));
    m_registry.Map(kPort, std::string("loopback:") + kModel);
    ASSERT_TRUE(m_context.Log().Open(m_dir.Path("recvdev.log").c_str(), 200, 4000));
  }

  void UseModel(std::shared_ptr<winplat::LoopbackDevice> model) {
    m_model.reset();
    m_model = std::make_unique<winplat::ScopedLoopbackDevice>(kModel, std::move(model));
    ASSERT_TRUE(m_model->Registered());
  }

  void UseFactory(winplat::LoopbackFactory factory) {
    m_model.reset();
    m_model = std::make_unique<winplat::ScopedLoopbackDevice>(kModel, std::move(factory));
    ASSERT_TRUE(m_model->Registered());
  }

  std::unique_ptr<TestReceiver> MakeReceiver() {
    auto receiver = std::make_unique<TestReceiver>(kPort);
    receiver->Attach(m_context);
    return receiver;
  }

  // The log's texts without stamps and padding, in order; closes the log.
  std::vector<std::string> LogLines() {
    m_context.Log().Close();
    return recvdev_test::LogTexts(recvdev_test::ReadAll(m_dir.Path("recvdev.log")), DebugLog::kStampLength);
  }
  static int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  std::vector<winplat::MessageBoxRequest> Boxes() const { return m_host->MessageBoxes(); }

  recvdev_test::TempDir m_dir;
  comm_test::ScratchRegistry m_registry;
  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
  DeviceContext m_context;
  std::unique_ptr<winplat::ScopedLoopbackDevice> m_model;
};

}  // namespace serial_test

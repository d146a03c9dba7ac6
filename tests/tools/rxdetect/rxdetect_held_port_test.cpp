// rxdetect in another process while a device context runs the receiver: detected in every state of the worker, free once it has ended.
#include <loopback_receiver.h>
#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/file.h>
#include <winplat/host.h>
#include <winplat/loopback.h>
#include <winplat/registry.h>
#include <winplat/time.h>

#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr char kPort[] = "COM1";

// Only the first line of rxdetect's answer and its exit code: whether it found the receiver.
struct Detection {
  int exit_code = -1;
  std::string code_line;
};

// rxdetect is another process: the loopback model lives only in this one, so
// there the port can only be reported as detected through the shared block,
// and an open gets "in use" (0x2000000D) while this process holds the port's
// lock and "missing" (0x2000000C) when it does not.
Detection RunRxdetect() {
  Detection d;
  FILE* pipe = popen((std::string(RXDETECT_PATH) + " " + kPort + " 2>/dev/null </dev/null").c_str(), "r");
  if (pipe == nullptr) return d;
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  d.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::size_t at = out.find("code: ");
  if (at != std::string::npos) d.code_line = out.substr(at, out.find('\n', at) - at);
  return d;
}

// The receiver model with a look at each state of the host: rxdetect runs at
// the first line change after each open (the start-up probe, then the
// worker's own open). While it runs, this bubble thread is not waiting, so
// virtual time stands still and the worker stays where it is.
class ObservedReceiver : public winplat::LoopbackDevice {
 public:
  explicit ObservedReceiver(std::shared_ptr<rxemu::ReceiverModel> model) : m_model(std::move(model)) {}
  void OnOpen(winplat::LoopbackLine& line) override {
    m_fresh_open = true;
    m_model->OnOpen(line);
  }
  void OnClose() override { m_model->OnClose(); }
  void OnHostSettings(const winplat::LoopbackLineSettings& settings) override { m_model->OnHostSettings(settings); }
  void OnHostLines(DWORD lines) override {
    if (m_fresh_open) {
      m_fresh_open = false;
      seen.push_back(RunRxdetect());
    }
    m_model->OnHostLines(lines);
  }
  void OnHostByte(BYTE value, DWORD errors) override { m_model->OnHostByte(value, errors); }
  void OnHostPurge(DWORD flags) override { m_model->OnHostPurge(flags); }
  void OnTimer(std::uint32_t id) override { m_model->OnTimer(id); }

  std::vector<Detection> seen;  // one per open, in order

 private:
  std::shared_ptr<rxemu::ReceiverModel> m_model;
  bool m_fresh_open = false;
};

class RxdetectHeldPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The receiver as the installers leave it, on COM1, which here is the model.
    std::ifstream sample(RECEIVER_REG_PATH);
    const std::string text((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    ASSERT_EQ(winplat::ImportRegistry(text, RECEIVER_REG_PATH).error, ERROR_SUCCESS);
    m_model_name = "held-port-" + std::to_string(::getpid());
    m_scratch.Map(kPort, "loopback:" + m_model_name);
  }

  // Registers the model behind COM1 for the test's life.
  ObservedReceiver& Receiver(const rxemu::ReceiverOptions& options) {
    m_receiver = std::make_shared<ObservedReceiver>(std::make_shared<rxemu::ReceiverModel>(options));
    m_registration = std::make_unique<winplat::ScopedLoopbackDevice>(m_model_name, m_receiver);
    return *m_receiver;
  }

  recvdev_test::ScratchRegistry m_scratch;
  std::string m_model_name;
  std::shared_ptr<ObservedReceiver> m_receiver;
  std::unique_ptr<winplat::ScopedLoopbackDevice> m_registration;
  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
};

const Detection kDetected{0, "code: 0x00000000"};

TEST_F(RxdetectHeldPortTest, ARunningContextsPortIsDetectedInEveryStateOfItsWorker) {
  ObservedReceiver& receiver = Receiver(rxemu::ReceiverOptions{});
  std::vector<Detection> running;
  winplat::VirtualClock clock;
  clock.Run([&] {
    HWIRELESSCTX handle = nullptr;
    ASSERT_EQ(CreateWirelessDeviceContext("Wireless\\0000", &handle), 0);
    running.push_back(RunRxdetect());  // the worker has opened the port and starts the link
    Sleep(20000);
    running.push_back(RunRxdetect());  // link up, receiver programmed
    EXPECT_EQ(DeleteDeviceContext(handle), 0);
  });
  ASSERT_EQ(receiver.seen.size(), 2u) << "the start-up probe and the worker's open";
  for (const Detection& d : receiver.seen) {
    EXPECT_EQ(d.exit_code, kDetected.exit_code) << d.code_line;
    EXPECT_EQ(d.code_line, kDetected.code_line);
  }
  for (const Detection& d : running) {
    EXPECT_EQ(d.exit_code, kDetected.exit_code) << d.code_line;
    EXPECT_EQ(d.code_line, kDetected.code_line);
  }
  EXPECT_TRUE(m_host->MessageBoxes().empty());
  // Deleted: neither the name nor the lock is left.
  EXPECT_EQ(RunRxdetect().code_line, "code: 0x2000000C");
}

TEST_F(RxdetectHeldPortTest, AContextWhoseWorkerHasEndedHoldsNoPortAndNoLock) {
  // Wrong EEPROM echoes are fatal: the worker shows its box and ends while the context lives on.
  rxemu::ReceiverOptions options;
  options.faults.push_back(rxemu::Fault{rxemu::FaultKind::WrongEcho});
  Receiver(options);
  Detection ended;
  bool reopened = false;
  winplat::VirtualClock clock;
  clock.Run([&] {
    HWIRELESSCTX handle = nullptr;
    ASSERT_EQ(CreateWirelessDeviceContext("Wireless\\0000", &handle), 0);
    for (int i = 0; i < 120 && m_host->MessageBoxes().empty(); ++i) Sleep(1000);
    ASSERT_FALSE(m_host->MessageBoxes().empty()) << "no fatal error";
    Sleep(1000);
    ended = RunRxdetect();
    HANDLE port = CreateFileA(kPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    reopened = port != INVALID_HANDLE_VALUE;
    if (reopened) CloseHandle(port);
    EXPECT_EQ(DeleteDeviceContext(handle), 0);
  });
  EXPECT_NE(m_host->MessageBoxes().front().text.find("Fatal Serial Device Error 129"), std::string::npos)
      << m_host->MessageBoxes().front().text;
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_EQ(ended.code_line, "code: 0x2000000C") << "probed, and no lock in the way";
  EXPECT_TRUE(reopened) << "the port is free in this process too";
}

}  // namespace

// The rxemu program through the platform's own RFC 2217 client: a COM port mapped to rfc2217://127.0.0.1:PORT, in real time.
#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/file.h>
#include <winplat/registry.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "link/receiver_protocol.h"

using namespace recvdev;

namespace {

namespace rp = receiver_protocol;

// Generous: the machine may be slow, the waits end as soon as the event comes.
constexpr DWORD kEventLimitMs = 10000;

// One overlapped transfer, waited for whole.
DWORD Transfer(HANDLE port, bool write, BYTE* data, DWORD size) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD done = 0;
  const BOOL started = write ? WriteFile(port, data, size, &done, &ov) : ReadFile(port, data, size, &done, &ov);
  if (started || GetLastError() == ERROR_IO_PENDING) GetOverlappedResult(port, &ov, &done, TRUE);
  CloseHandle(ov.hEvent);
  return done;
}

std::vector<BYTE> Exchange(HANDLE port, const rp::Frame& command) {
  rp::Frame out = command;
  Transfer(port, true, out.data(), 6);
  std::vector<BYTE> answer(6);
  answer.resize(Transfer(port, false, answer.data(), 6));
  return answer;
}

// Waits for the next comm event of the port's mask (changes that came since
// the mask was set count); false when none comes within the limit.
bool NextEvent(HANDLE port, DWORD& events) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  events = 0;
  bool ok = WaitCommEvent(port, &events, &ov) != FALSE;
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    ok = WaitForSingleObject(ov.hEvent, kEventLimitMs) == WAIT_OBJECT_0;
    DWORD mask = 0;
    if (!ok && GetCommMask(port, &mask)) SetCommMask(port, mask);  // ends the wait
    DWORD ignored = 0;
    GetOverlappedResult(port, &ov, &ignored, TRUE);
  }
  CloseHandle(ov.hEvent);
  return ok && events != 0;
}

// Waits until the modem lines under `mask` read `want`, woken by each line
// change (EV_CTS, EV_RLSD) rather than by sampling.
bool WaitForLines(HANDLE port, DWORD mask, DWORD want) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kEventLimitMs) {
    DWORD status = 0;
    if (!GetCommModemStatus(port, &status)) return false;
    if ((status & mask) == want) return true;
    DWORD events = 0;
    if (!NextEvent(port, events)) return false;
  }
  return false;
}

TEST(RxemuPlatformClient, LinkFramesModemLinesAndResetTrain) {
  recvdev_test::Child rxemu({RXEMU_PATH, "--listen", "127.0.0.1:0", "--duration", "30"});
  ASSERT_TRUE(rxemu.Started());
  const unsigned tcp_port = recvdev_test::StartRxemu(rxemu);
  ASSERT_NE(tcp_port, 0u) << rxemu.Output();
  recvdev_test::ScratchRegistry registry;
  registry.Map("COM233", "rfc2217://127.0.0.1:" + std::to_string(tcp_port));

  HANDLE port = CreateFileA("COM233", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                            nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(BuildCommDCBA("baud=19200 parity=N data=8 stop=1", &dcb));
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = 1;
  ASSERT_TRUE(SetCommState(port, &dcb));
  COMMTIMEOUTS timeouts{0, 0, 1000, 0, 0};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));

  EXPECT_EQ(Exchange(port, rp::BuildFrame(rp::CmdResetLink)), (std::vector<BYTE>{0x81, 1, 2, 0, 0, 0x85}));
  EXPECT_EQ(Exchange(port, rp::BuildFrame(rp::CmdStatusRequest)), (std::vector<BYTE>{0x88, 0, 0, 0, 0, 0x89}));
  EXPECT_EQ(Exchange(port, rp::EepromWriteCommand(0xFF, 0xFF)), (std::vector<BYTE>{0x8A, 0xFF, 0xFF, 0, 0, 0x89}));

  // The cable check: RLSD follows RTS. Over the network it takes a round trip.
  ASSERT_TRUE(SetCommMask(port, EV_CTS | EV_RLSD));
  EXPECT_TRUE(WaitForLines(port, MS_CTS_ON, MS_CTS_ON));
  EscapeCommFunction(port, SETRTS);
  EXPECT_TRUE(WaitForLines(port, MS_RLSD_ON, MS_RLSD_ON));
  EscapeCommFunction(port, CLRRTS);
  EXPECT_TRUE(WaitForLines(port, MS_RLSD_ON, 0));

  // The reset train: CTS drops until 100 ms after the last edge, then comes
  // back. The drop is seen as a CTS change however late this thread looks;
  // CTS was on before and is on after, so the change was the reset.
  ASSERT_TRUE(SetCommMask(port, EV_CTS));
  for (int i = 0; i < 2500; ++i) {
    EscapeCommFunction(port, SETRTS);
    EscapeCommFunction(port, CLRRTS);
  }
  DWORD events = 0;
  EXPECT_TRUE(NextEvent(port, events));
  EXPECT_EQ(events & EV_CTS, static_cast<DWORD>(EV_CTS));
  EXPECT_TRUE(WaitForLines(port, MS_CTS_ON, MS_CTS_ON));  // back after the reset
  EXPECT_EQ(Exchange(port, rp::BuildFrame(rp::CmdResetLink)).size(), 6u);
  CloseHandle(port);

  rxemu.Signal(SIGTERM);
  EXPECT_EQ(rxemu.Finish(), 0);
  EXPECT_NE(rxemu.Output().find("reset by RTS pulse train"), std::string::npos) << rxemu.Output();
  EXPECT_NE(rxemu.Output().find("ready after reset"), std::string::npos) << rxemu.Output();
}

}  // namespace

// Tests of the receiver model behind the loopback backend: a COM port mapped to "loopback:NAME" on the virtual clock.
#include "scratch_registry.h"

#include <gtest/gtest.h>

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/comm.h>
#include <winplat/file.h>
#include <winplat/registry.h>
#include <winplat/time.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/receiver_protocol.h"
#include "loopback_receiver.h"
#include "packet_feed.h"

using namespace recvdev;

namespace {

namespace rp = receiver_protocol;

// A registry of its own with one COM port mapped to a loopback model.
HANDLE OpenLink(const char* com) {
  // Opened without FILE_FLAG_OVERLAPPED, so each ReadFile and WriteFile on this handle blocks
  // until it is done or times out.
  HANDLE port = CreateFileA(com, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return port;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  BuildCommDCBA("baud=19200 parity=N data=8 stop=1", &dcb);
  // Set after BuildCommDCBA, which fills the DCB from its string. Output waits for CTS, and with
  // DTR and RTS control disabled both lines start low, leaving RTS to the tests'
  // EscapeCommFunction calls.
  dcb.fBinary = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  SetCommState(port, &dcb);
  COMMTIMEOUTS timeouts{0, 0, 100, 0, 0};  // a read ends after 100 ms with what came
  SetCommTimeouts(port, &timeouts);
  return port;
}

std::vector<BYTE> ReadFor(HANDLE port, DWORD milliseconds) {
  std::vector<BYTE> bytes;
  const DWORD start = GetTickCount();
  // The unsigned difference stays right when the tick count wraps. The limit is checked only
  // between reads, so the last read may run past it by up to its own 100 ms timeout.
  while (GetTickCount() - start < milliseconds) {
    BYTE buffer[256];
    DWORD got = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &got, nullptr)) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

TEST(LoopbackReceiver, AnswersAndPacesItsFeedOnVirtualTime) {
  recvdev_test::ScratchRegistry registry;
  registry.Map("COM231", "loopback:rxemu-feed");
  rxemu::ReceiverOptions options;
  auto words = std::make_shared<std::vector<std::uint32_t>>();
  // Ten frames of four words: three data words that encode frame and position (frame 2, word 1 is
  // 0x01000201), then a status packet carrying the frame number. A lost or swapped word therefore
  // shows in the comparison.
  for (std::uint32_t f = 0; f < 10; ++f) {
    for (std::uint32_t w = 0; w < 3; ++w) words->push_back(0x01000000u | (f << 8) | w);
    words->push_back(rxemu::StatusPacketWord(0x8014, static_cast<std::uint8_t>(f)));
  }
  options.feed = words;
  auto model = rxemu::RegisterLoopbackReceiver("rxemu-feed", options);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(rxemu::RegisterLoopbackReceiver("rxemu-feed", options), nullptr);  // the name is taken

  std::vector<BYTE> version, status, feed;
  winplat::VirtualClock clock;
  clock.Run([&] {
    HANDLE port = OpenLink("COM231");
    // A failed ASSERT in here leaves only the lambda; the test goes on, and the checks after the
    // run then fail on empty vectors.
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    const rp::Frame status_request = rp::BuildFrame(rp::CmdStatusRequest);
    WriteFile(port, status_request.data(), 6, &done, nullptr);
    // Asked before the reset starts the feed, so the answer arrives alone and can be compared as
    // six plain bytes.
    status = ReadFor(port, 100);
    const rp::Frame reset = rp::BuildFrame(rp::CmdResetLink);
    WriteFile(port, reset.data(), 6, &done, nullptr);  // starts the feed
    // 3800 ms takes in the third FLEX frame at 3.75 s but not a fourth at 5.625 s. That makes 3 x
    // 4 feed packets plus one version answer, 13 packets of 6 bytes.
    feed = ReadFor(port, 3800);  // FLEX frames at 0, 1.875 and 3.75 s
    CloseHandle(port);
  });
  // Only the name is given up here; the model is still needed for its counters below.
  rxemu::UnregisterLoopbackReceiver("rxemu-feed");
  EXPECT_EQ(status, (std::vector<BYTE>{0x88, 0, 0, 0, 0, 0x89}));
  // The first FLEX frame goes out at the reset, ahead of the version answer.
  ASSERT_EQ(feed.size(), 13u * 6u);
  std::vector<std::uint32_t> got;
  // Fixed steps of six work only while nothing comes between packets; one stray or missing byte
  // would shift all later ones and fail the validity check.
  for (std::size_t i = 0; i + 6 <= feed.size(); i += 6) {
    const std::span<const BYTE, 6> frame(feed.data() + i, 6);
    ASSERT_TRUE(rp::IsValidFrame(frame)) << i;
    // The version answer is taken out wherever it falls, so the remaining words can be compared in
    // feed order.
    if (frame[0] == rp::FrameVersion) {
      EXPECT_EQ(frame[1], 1);
      EXPECT_EQ(frame[2], 2);
    } else {
      got.push_back(rp::DataWord(frame));
    }
  }
  EXPECT_EQ(got, std::vector<std::uint32_t>(words->begin(), words->begin() + 12));
  // Just the 12 feed packets count as data frames, not the status and version answers.
  EXPECT_EQ(model->Counters().DataFrames(), 12u);
}

TEST(LoopbackReceiver, CableCheckAndResetPulseTrainThroughThePort) {
  recvdev_test::ScratchRegistry registry;
  registry.Map("COM232", "loopback:rxemu-reset");
  auto model = rxemu::RegisterLoopbackReceiver("rxemu-reset", {});
  ASSERT_NE(model, nullptr);
  DWORD rlsd_up = 0, rlsd_down = 0, during = 0, after = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    HANDLE port = OpenLink("COM232");
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    EscapeCommFunction(port, SETRTS);
    Sleep(2);
    GetCommModemStatus(port, &rlsd_up);
    EscapeCommFunction(port, CLRRTS);
    Sleep(2);
    GetCommModemStatus(port, &rlsd_down);
    // 5000 RTS changes with no sleep between them form the pulse train that the receiver takes as
    // a reset.
    for (int i = 0; i < 2500; ++i) {
      EscapeCommFunction(port, SETRTS);
      EscapeCommFunction(port, CLRRTS);
    }
    // The two readings lie on either side of the reset's end: 10 ms after the last edge CTS must
    // still be low, and at 210 ms it must be back.
    Sleep(10);
    GetCommModemStatus(port, &during);
    Sleep(200);
    GetCommModemStatus(port, &after);
    CloseHandle(port);
  });
  rxemu::UnregisterLoopbackReceiver("rxemu-reset");
  // CTS being on before the train is what makes its later absence a sign of the reset.
  EXPECT_EQ(rlsd_up & (MS_RLSD_ON | MS_CTS_ON), MS_RLSD_ON | MS_CTS_ON);
  EXPECT_EQ(rlsd_down & MS_RLSD_ON, 0u);
  EXPECT_EQ(during & MS_CTS_ON, 0u);
  EXPECT_EQ(after & MS_CTS_ON, MS_CTS_ON);
  // The whole train counts as one reset, and the single RTS pulse of the cable check counts as
  // none.
  EXPECT_EQ(model->Counters().resets, 1u);
}

}  // namespace

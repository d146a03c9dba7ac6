// The loopback line's pacing when its service thread wakes late: characters keep to the line's clock.
#include "comm_test_support.h"

#include <atomic>
#include <thread>

namespace comm_test {
namespace {

const Ns kChar = CharacterTime(k19200);
constexpr std::size_t kBurst = 60;
constexpr Ns kDeviceSendsAt = 10ms;

// Characters of a back-to-back burst started at `start` that have ended by `now`.
std::size_t EndedBy(Ns now, Ns start) {
  if (now < start) return 0;
  return std::min<std::size_t>(kBurst, static_cast<std::size_t>((now - start) / kChar));
}

// Time stepped by hand stands for a thread that wakes late: each step wakes
// the port's service thread once, however many characters fell due inside
// it. A line that timed each character from its wake-up would move one
// character per step; the line's clock says how many have ended.
TEST(CommPacing, ALateWakeUpCatchesUpBothDirectionsOnTheLineClock) {
  ScratchRegistry registry;
  registry.Map("COM2", "loopback:model");
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({kDeviceSendsAt, [](LoopbackLine& line) {
                              std::vector<BYTE> burst(kBurst);
                              for (std::size_t i = 0; i < kBurst; ++i) burst[i] = static_cast<BYTE>(i + 1);
                              line.Send(burst);
                            }});
  winplat::ScopedLoopbackDevice registration("model", device);

  winplat::VirtualClockOptions options;
  options.auto_advance = winplat::AutoAdvance::Off;
  VirtualClock clock(options);
  Handle finish(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<HANDLE> port_handle{nullptr};
  std::vector<BYTE> written(kBurst);
  for (std::size_t i = 0; i < kBurst; ++i) written[i] = static_cast<BYTE>(0x80 + i);

  std::thread runner([&] {
    clock.Run([&] {
      Handle port(OpenPort("COM2"));
      ASSERT_TRUE(port.Valid()) << GetLastError();
      SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1");
      AsyncRecord write;
      DWORD sent = 0;
      ASSERT_FALSE(WriteFile(port.Get(), written.data(), kBurst, &sent, &write.overlapped));
      ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
      port_handle = port.Get();
      WaitForSingleObject(finish.Get(), INFINITE);
      EXPECT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &sent, FALSE)) << GetLastError();
      EXPECT_EQ(sent, kBurst);
      BYTE read[kBurst] = {};
      SetTimeouts(port.Get(), MAXDWORD, 0, 0);
      AsyncRecord reading;
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(port.Get(), read, kBurst, &got, &reading.overlapped));
      ASSERT_EQ(got, kBurst);
      for (std::size_t i = 0; i < kBurst; ++i) EXPECT_EQ(read[i], i + 1) << "byte " << i;
    });
  });

  // However the steps end, the body is let go and the bubble ends.
  struct Release {
    HANDLE event;
    std::thread& thread;
    ~Release() {
      SetEvent(event);
      thread.join();
    }
  } release{finish.Get(), runner};

  // Uneven steps: onto the device's send, part way through both bursts (one
  // crossing a character's end, one not), far past their end.
  const Ns steps[] = {kDeviceSendsAt, 7 * kChar + kChar * 3 / 10, kChar * 3 / 5, 100ms};
  Ns now{0};
  clock.WaitUntilIdle();
  ASSERT_NE(port_handle.load(), nullptr);
  for (const Ns step : steps) {
    clock.Advance(step);
    now += step;
    clock.WaitUntilIdle();
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port_handle.load(), &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, EndedBy(now, kDeviceSendsAt)) << "to the host at " << now.count() << " ns";
    const std::vector<ScriptDevice::HostByte> bytes = device->Bytes();
    ASSERT_EQ(bytes.size(), EndedBy(now, Ns{0})) << "to the device at " << now.count() << " ns";
    for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i].value, written[i]) << "byte " << i;
  }
}

}  // namespace
}  // namespace comm_test

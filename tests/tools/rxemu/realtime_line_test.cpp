// Tests of the emulator's real-time line: bytes to the host are forwarded a device write at a time, held briefly.
#include <gtest/gtest.h>

#include <thread>

#include "realtime_line.h"

namespace {

using Clock = rxemu::RealTimeLine::Clock;

struct Idle : winplat::LoopbackDevice {
  void OnOpen(winplat::LoopbackLine&) override {}
};

// Services the line until it hands out bytes, waiting for the deadline it states.
std::vector<std::uint8_t> NextForward(rxemu::RealTimeLine& line, Idle& device) {
  std::vector<std::uint8_t> out;
  DWORD errors = 0;
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (out.empty() && Clock::now() < limit) {
    std::this_thread::sleep_until(std::min(line.NextDeadline(), limit));
    line.Service(device, out, errors);
  }
  return out;
}

TEST(RealTimeLine, ForwardsEachWriteWholeOnceItsLastByteIsDue) {
  struct Case {
    DWORD baud;
    std::size_t write_size;
    std::vector<std::size_t> forwards;  // sizes handed out, in order
  };
  // At 19200 baud six bytes fit in the hold time; at 1200 baud none do.
  const Case cases[] = {{CBR_19200, 1, {1}}, {CBR_19200, 6, {6}}, {CBR_19200, 13, {6, 6, 1}}, {CBR_1200, 3, {1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " baud, " << c.write_size << " bytes");
    rxemu::RealTimeLine line(Clock::now());
    winplat::LoopbackLineSettings settings;
    settings.baud_rate = c.baud;
    line.SetDeviceSettings(settings);
    line.SetHostSettings(settings);
    Idle device;
    std::vector<std::uint8_t> bytes(c.write_size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    const auto before = Clock::now();
    line.Send(bytes);
    // Not before the first slice's last byte has left the device.
    const auto step = winplat::CharacterTime(settings);
    EXPECT_GE(line.NextDeadline() - before, step * static_cast<long>(c.forwards.front()));
    std::vector<std::uint8_t> received;
    for (std::size_t expected : c.forwards) {
      const std::vector<std::uint8_t> part = NextForward(line, device);
      EXPECT_EQ(part.size(), expected);
      received.insert(received.end(), part.begin(), part.end());
    }
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(line.PendingToHost(), 0u);
  }
}

}  // namespace

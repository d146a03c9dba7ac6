// Read and write time-outs and CTS-held writes on the virtual clock, through a loopback device.
#include "comm_test_support.h"

namespace comm_test {
namespace {

const LoopbackLineSettings kFast{CBR_115200, 8, NOPARITY, ONESTOPBIT};
const Ns kChar = CharacterTime(kFast);

struct ReadCase {
  const char* name;
  COMMTIMEOUTS timeouts;
  Ns send_at;        // when the device sends `send_count` bytes (negative: never)
  int send_count;
  Ns read_at;        // when the host starts its read of 10 bytes
  Ns expect_done;    // virtual time at which ReadFile returns
  DWORD expect_bytes;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTimeouts : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTimeouts, EndAtTheExactTime) {
  const ReadCase& c = GetParam();
  ScratchRegistry registry;
  registry.Map("COM3", "loopback:timed");
  auto device = std::make_shared<ScriptDevice>();
  if (c.send_at >= Ns::zero()) {
    device->script.push_back({c.send_at, [n = c.send_count](LoopbackLine& line) {
                                std::vector<BYTE> bytes(static_cast<std::size_t>(n), 0x41);
                                line.Send(bytes);
                              }});
  }
  winplat::ScopedLoopbackDevice registration("timed", device);
  VirtualClock clock;
  clock.Run([&] {
    Handle port(OpenPort("COM3", 0));
    ASSERT_TRUE(port.Valid()) << GetLastError();
    SetFormat(port.Get(), "baud=115200 parity=N data=8 stop=1");
    COMMTIMEOUTS timeouts = c.timeouts;
    ASSERT_TRUE(SetCommTimeouts(port.Get(), &timeouts));
    if (c.read_at > Ns::zero()) Sleep(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(c.read_at).count()));
    BYTE buffer[10] = {};
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(port.Get(), buffer, sizeof(buffer), &got, nullptr)) << GetLastError();
    EXPECT_EQ(clock.Elapsed(), c.expect_done);
    EXPECT_EQ(got, c.expect_bytes);
    for (DWORD i = 0; i < got; ++i) EXPECT_EQ(buffer[i], 0x41);
  });
}

constexpr DWORD M = MAXDWORD;

INSTANTIATE_TEST_SUITE_P(
    Comm, ReadTimeouts,
    ::testing::Values(
        // No time-outs: the read waits for all ten bytes.
        ReadCase{"none_waits_for_all", {0, 0, 0, 0, 0}, 100ms, 10, 0ms, 100ms + 10 * kChar, 10},
        // Interval MAXDWORD alone: at once, with nothing or with what is queued.
        ReadCase{"immediate_empty", {M, 0, 0, 0, 0}, 100ms, 3, 0ms, 0ms, 0},
        ReadCase{"immediate_queued", {M, 0, 0, 0, 0}, 100ms, 3, 200ms, 200ms, 3},
        // MAXDWORD, MAXDWORD, constant: the first byte ends the wait...
        ReadCase{"first_byte", {M, M, 500, 0, 0}, 100ms, 3, 0ms, 100ms + kChar, 1},
        // ...or the constant does, with nothing.
        ReadCase{"first_byte_timeout", {M, M, 500, 0, 0}, -1ms, 0, 0ms, 500ms, 0},
        // ...and queued bytes return at once.
        ReadCase{"first_byte_queued", {M, M, 500, 0, 0}, 100ms, 3, 200ms, 200ms, 3},
        // The interval runs from the last byte.
        ReadCase{"interval", {50, 0, 0, 0, 0}, 100ms, 3, 0ms, 100ms + 3 * kChar + 50ms, 3},
        // The interval does not start before the first byte: the total ends it.
        ReadCase{"interval_waits_for_first", {50, 0, 1000, 0, 0}, -1ms, 0, 0ms, 1000ms, 0},
        ReadCase{"interval_before_total", {50, 0, 1000, 0, 0}, 700ms, 3, 0ms, 700ms + 3 * kChar + 50ms, 3},
        // Total = multiplier x 10 + constant, from the start of the read.
        ReadCase{"total", {0, 10, 200, 0, 0}, 100ms, 3, 0ms, 300ms, 3},
        ReadCase{"total_from_read_start", {0, 10, 200, 0, 0}, 100ms, 3, 50ms, 350ms, 3},
        // The 80 ms gap rule of the transfer engine, cut by the total.
        ReadCase{"interval_longer_than_total", {80, 0, 60, 0, 0}, 30ms, 2, 0ms, 60ms, 2}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A write held by CTS for its whole 30-second time-out: nothing goes, RTS is
// never touched, and the write completes with 0 bytes; once CTS comes the
// next write goes through.
TEST(CommFlow, CtsHoldsWriteUntilTheTimeOutWithoutTouchingRts) {
  ScratchRegistry registry;
  registry.Map("COM4", "loopback:held");
  auto device = std::make_shared<ScriptDevice>();
  device->script.push_back({40s, [](LoopbackLine& line) { line.SetModemLines(MS_CTS_ON); }});
  winplat::ScopedLoopbackDevice registration("held", device);
  VirtualClock clock;
  clock.Run([&] {
    Handle port(OpenPort("COM4"));
    ASSERT_TRUE(port.Valid()) << GetLastError();
    SetFormat(port.Get(), "baud=19200 parity=N data=8 stop=1", true);
    SetTimeouts(port.Get(), 0, 0, 0, 0, 30000);
    const std::size_t lines_before = device->Lines().size();

    AsyncRecord write;
    const BYTE frame[6] = {0x85, 1, 2, 3, 4, 5};
    ASSERT_FALSE(WriteFile(port.Get(), frame, sizeof(frame), nullptr, &write.overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

    Sleep(29999);
    EXPECT_FALSE(write.Signalled());
    COMSTAT stat{};
    DWORD errors = 0;
    ASSERT_TRUE(ClearCommError(port.Get(), &errors, &stat));
    EXPECT_EQ(stat.fCtsHold, 1u);
    EXPECT_EQ(stat.cbOutQue, 6u);

    ASSERT_EQ(WaitForSingleObject(write.event.Get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(clock.Elapsed(), 30s);
    DWORD written = 99;
    EXPECT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, FALSE));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(device->Bytes().empty());

    // CTS comes at 40 s: a write started before then goes out when it does.
    Sleep(5000);
    AsyncRecord second;
    ASSERT_FALSE(WriteFile(port.Get(), frame, sizeof(frame), nullptr, &second.overlapped));
    EXPECT_TRUE(GetOverlappedResult(port.Get(), &second.overlapped, &written, TRUE));
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(clock.Elapsed(), 40s + 5 * CharacterTime({CBR_19200, 8, NOPARITY, ONESTOPBIT}));
    EXPECT_EQ(device->Lines().size(), lines_before);
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(port.Get(), &status));
    EXPECT_EQ(status, MS_CTS_ON);
    Sleep(100);  // lets the last character arrive before the port closes
  });
  ASSERT_EQ(device->Bytes().size(), 6u);
  EXPECT_EQ(device->Bytes()[5].value, 5);
}

// A write time-out that ends a write part-way: the bytes sent so far count,
// the rest is dropped and never reaches the device.
TEST(CommFlow, WriteTimeOutDropsTheRest) {
  ScratchRegistry registry;
  registry.Map("COM4", "loopback:slow");
  auto device = std::make_shared<ScriptDevice>();
  winplat::ScopedLoopbackDevice registration("slow", device);
  VirtualClock clock;
  clock.Run([&] {
    Handle port(OpenPort("COM4"));
    ASSERT_TRUE(port.Valid());
    // 1200 baud 8N1: one character each 8.333 ms; 20 ms lets three start.
    SetFormat(port.Get(), "baud=1200 parity=N data=8 stop=1");
    SetTimeouts(port.Get(), 0, 0, 0, 0, 20);
    AsyncRecord write;
    const std::vector<BYTE> bytes = BytesOf("abcdefgh");
    ASSERT_FALSE(WriteFile(port.Get(), bytes.data(), 8, nullptr, &write.overlapped));
    DWORD written = 0;
    EXPECT_TRUE(GetOverlappedResult(port.Get(), &write.overlapped, &written, TRUE));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(clock.Elapsed(), 20ms);
    Sleep(1000);
  });
  std::string arrived;
  for (const auto& b : device->Bytes()) arrived.push_back(static_cast<char>(b.value));
  EXPECT_EQ(arrived, "abc");
}

}  // namespace
}  // namespace comm_test

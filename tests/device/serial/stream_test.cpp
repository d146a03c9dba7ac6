// A receiver streaming data frames at 19200 baud for ten virtual minutes: every frame once, nothing growing.
#include "serial_test_support.h"

#include <malloc.h>

namespace serial_test {
namespace {

TEST_F(WorkerTest, TenMinutesAtTheFullLineRateCountEveryFrameOnceWithoutGrowth) {
  constexpr auto kDuration = std::chrono::minutes(10);
  auto model = std::make_shared<StreamDevice>(kDuration);
  UseModel(model);
  CommCounters counters;
  std::uint64_t frames = 0;
  std::uint64_t sequence_errors = 0;
  std::size_t heap_at_one_minute = 0;
  std::size_t heap_at_end = 0;
  winplat::VirtualClock clock;
  clock.Run([&] {
    auto rx = MakeReceiver();
    rx->record_frames = false;
    rx->check_sequence = true;
    ASSERT_EQ(rx->Start(), 0u);
    Sleep(60000);
    heap_at_one_minute = mallinfo2().uordblks;
    Sleep(541000);  // to a second past the stream's end
    heap_at_end = mallinfo2().uordblks;
    rx->Stop();
    counters = rx->Counters();
    frames = rx->frame_count;
    sequence_errors = rx->sequence_errors;
  });
  const std::uint32_t sent = model->FramesSent();
  // 19200 baud 8N1 is 1920 bytes, 320 frames, a second: the line was kept full.
  EXPECT_GE(sent, 190000u);
  EXPECT_LE(sent, 192000u + 3 * StreamDevice::kBatchFrames);  // the top-up margin at the end
  EXPECT_EQ(frames, sent);
  EXPECT_EQ(sequence_errors, 0u);
  EXPECT_EQ(counters.good_frames, sent);
  EXPECT_EQ(counters.bytes_read, 6u * sent);
  EXPECT_EQ(counters.sync_losses, 0u);
  EXPECT_EQ(counters.incomplete_reads, 0u);
  EXPECT_EQ(counters.zero_reads, 0u);
  // The model never holds more than its top-up margin and one batch.
  EXPECT_LE(model->MaxPending(), 3u * StreamDevice::kBatchFrames * 6);
  // Nine minutes of traffic leave the heap where the first minute had it.
  EXPECT_LT(heap_at_end, heap_at_one_minute + 64 * 1024) << heap_at_one_minute << " -> " << heap_at_end;
  const auto lines = LogLines();
  EXPECT_EQ(CountPrefix(lines, "WARNING"), 0);
  EXPECT_EQ(CountPrefix(lines, "ERROR"), 0);
}

}  // namespace
}  // namespace serial_test

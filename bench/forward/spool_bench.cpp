// The spool: what a message costs on its way through (append, read back, acknowledge), what a flush costs, and how fast a full spool drains.
#include "spool.h"

#include "temp_dir.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A message record of a typical size.
const std::string kRecord(600, 'r');

std::unique_ptr<forward::Spool> OpenSpool(const recvdev_test::TempDir& dir) {
  forward::Spool::Options options;
  options.directory = dir.Path("spool");
  options.max_bytes = 1ull << 32;
  std::string error;
  return forward::Spool::Open(options, [](const std::string&) {}, error);
}

// One message while the broker keeps up: appended, read back for the publish, acknowledged.
void BM_SpoolMessageThrough(benchmark::State& state) {
  recvdev_test::TempDir dir;
  std::unique_ptr<forward::Spool> spool = OpenSpool(dir);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    spool->Append("0123456789abcdef", "4660", kRecord, &seq);
    benchmark::DoNotOptimize(spool->Next(seq - 1));
    spool->Ack(seq);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kRecord.size()));
}
BENCHMARK(BM_SpoolMessageThrough);

// The flush thread's work for a batch of N appended messages (one fdatasync).
void BM_SpoolFlushBatch(benchmark::State& state) {
  recvdev_test::TempDir dir;
  std::unique_ptr<forward::Spool> spool = OpenSpool(dir);
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) spool->Append("0123456789abcdef", "4660", kRecord);
    spool->Sync();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpoolFlushBatch)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// A spool that grew during an outage: N messages read back in order and acknowledged (the
// spool's share of a drain; the broker's round trips come on top).
void BM_SpoolDrain(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    recvdev_test::TempDir dir;
    std::unique_ptr<forward::Spool> spool = OpenSpool(dir);
    for (int i = 0; i < state.range(0); ++i) spool->Append("0123456789abcdef", "4660", kRecord);
    spool->Sync();
    state.ResumeTiming();
    std::uint64_t after = 0;
    while (std::optional<forward::SpoolEntry> entry = spool->Next(after)) {
      after = entry->seq;
      spool->Ack(after);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpoolDrain)->Arg(10000)->Unit(benchmark::kMillisecond);

// Opening a spool that holds N pending messages (what a restart after a long outage reads).
void BM_SpoolReopen(benchmark::State& state) {
  recvdev_test::TempDir dir;
  {
    std::unique_ptr<forward::Spool> spool = OpenSpool(dir);
    for (int i = 0; i < state.range(0); ++i) spool->Append("0123456789abcdef", "4660", kRecord);
  }
  for (auto _ : state) {
    std::unique_ptr<forward::Spool> spool = OpenSpool(dir);
    benchmark::DoNotOptimize(spool->Pending());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpoolReopen)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

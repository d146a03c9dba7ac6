// Cost of a diagnostic log line, a hex dump and a packet-log record, each written straight to the file.
#include "config/debug_log.h"
#include "config/disk_file.h"
#include "pktlog/format.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace recvdev;

namespace {

std::string BenchPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("recvdev-bench-") + name)).string();
}

// One stamped line of about 40 characters in the context's ring (128 x 255).
void BM_DebugLogPrintfLine(benchmark::State& state) {
  const std::string path = BenchPath("printf.log");
  DebugLog log;
  if (!log.Open(path.c_str(), 128, 255)) {
    state.SkipWithError("cannot open the log");
    return;
  }
  long n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(log.Printf("Packet %ld received, status %08lx\n", n++, 0x7F001234L));
  state.SetItemsProcessed(state.iterations());
  log.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_DebugLogPrintfLine);

// A 16-byte hex dump on one line (17 appended pieces and the line end).
void BM_DebugLogHexDump16(benchmark::State& state) {
  const std::string path = BenchPath("hexdump.log");
  DebugLog log;
  if (!log.Open(path.c_str(), 128, 255)) {
    state.SkipWithError("cannot open the log");
    return;
  }
  const unsigned char bytes[16] = {0x7F, 0x00, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (auto _ : state) {
    log.HexDump(bytes, sizeof bytes);
    log.Printf("\n");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(sizeof bytes));
  log.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_DebugLogHexDump16);

// One 4-byte packet record, as the packet log writes each packet.
void BM_DiskFileWriteRecord(benchmark::State& state) {
  const std::string path = BenchPath("packets.pkt");
  DiskFile file;
  if (!file.Open(path.c_str(), DiskFile::kPacketLogFlags)) {
    state.SkipWithError("cannot open the packet log");
    return;
  }
  const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(0x7F001234);
  long written = 0;
  for (auto _ : state) {
    file.Write(record.data(), static_cast<DWORD>(record.size()));
    // Keep the file small: start over every megabyte.
    if (++written % 262144 == 0) file.Rewind();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pktlog::kRecordSize));
  file.Close();
  std::filesystem::remove(path);
}
BENCHMARK(BM_DiskFileWriteRecord);

}  // namespace

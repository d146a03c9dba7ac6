// The long parallel-equals-sequential run (label long, outside the test command): many and larger logs.
#include "parallel_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Compares parallel with one-pass decoding over 20 batches of 500 generated logs, then over one
// long traffic log. Chunk size and warm-up vary from batch to batch, so the cuts fall at many
// different places.
TEST(PagedecodeParallelLong, TenThousandLogsAndLongTrafficDecodeAlike) {
  recvdev_test::TempDir temp;
  constexpr int kLogs = 10000;
  constexpr int kBatch = 500;
  for (int batch = 0; batch < kLogs / kBatch; ++batch) {
    std::vector<std::string> files;
    for (int i = batch * kBatch; i < (batch + 1) * kBatch; ++i) {
      // Names repeat in every batch, so later logs overwrite earlier ones and at most 500 of them
      // lie on disk.
      const std::string path = temp.Path("log" + std::to_string(i % kBatch) + ".pkt");
      const auto seed = 1000003u * static_cast<std::uint64_t>(i) + 7;
      pagedecode_test::WriteLog(path, i % 2 == 0 ? pagedecode_test::Traffic(seed, 20 + seed % 300)
                                                  : pagedecode_test::RawStream(seed, 1000 + seed % 20000));
      files.push_back(path);
    }
    // Chunk sizes cycle through 500, 2000, 3500, 5000 and 6500 records; odd batches also set a
    // warm-up of 1 to 7 frames.
    const std::string parallel = "-j4 --chunk-records " + std::to_string(500 + 1500 * (batch % 5)) +
                                 (batch % 2 == 0 ? "" : " --warm-up-frames " + std::to_string(1 + batch % 7));
    pagedecode_test::ExpectParallelIsSequential(temp, "--jsonl --events", parallel, files);
    if (::testing::Test::HasFailure()) return;
  }
  const std::string hours = temp.Path("hours.pkt");
  pagedecode_test::WriteLog(hours, pagedecode_test::Traffic(99, 1920 * 12));
  pagedecode_test::ExpectParallelIsSequential(temp, "--jsonl --events", "-j4", {hours});
  pagedecode_test::ExpectParallelIsSequential(temp, "--count", "-j3 --chunk-records 100000", {hours});
}

}  // namespace

// A parallel pagedecode prints byte for byte what one pass prints: corpora, traffic and raw streams.
#include "parallel_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pagedecode_test::ExpectParallelIsSequential;

class PagedecodeParallelTest : public ::testing::Test {
 protected:
  recvdev_test::TempDir m_temp;
};

TEST_F(PagedecodeParallelTest, CorporaDecodeAlikeWithEveryWarmUp) {
  const std::vector<std::string> logs = pagedecode_test::CorpusLogs();
  // Short warm-ups leave states behind at the cuts, which the run must notice and decode on.
  for (const char* parallel : {"-j3 --chunk-records 64 --warm-up-frames 1", "-j4 --chunk-records 300",
                               "-j2 --chunk-records 2000 --warm-up-frames 4"}) {
    ExpectParallelIsSequential(m_temp, "--jsonl --events", parallel, logs);
  }
  ExpectParallelIsSequential(m_temp, "", "-j3 --chunk-records 500", logs);
  ExpectParallelIsSequential(m_temp, "--count", "-j3 --chunk-records 500 --warm-up-frames 2", logs);
}

// 1,000 small logs, half generated traffic and half raw word streams, in batches of files
// (the index runs on from file to file).
TEST_F(PagedecodeParallelTest, ThousandRandomLogsDecodeAlike) {
  constexpr int kLogs = 1000;
  constexpr int kBatch = 125;
  for (int batch = 0; batch < kLogs / kBatch; ++batch) {
    std::vector<std::string> files;
    for (int i = batch * kBatch; i < (batch + 1) * kBatch; ++i) {
      const std::string path = m_temp.Path("log" + std::to_string(i) + ".pkt");
      const auto seed = static_cast<std::uint64_t>(i) + 1;
      pagedecode_test::WriteLog(path, i % 2 == 0 ? pagedecode_test::Traffic(seed, 4 + seed % 40)
                                                  : pagedecode_test::RawStream(seed, 200 + seed % 1800));
      files.push_back(path);
    }
    const std::string parallel = "-j3 --chunk-records " + std::to_string(40 + 97 * batch) + " --warm-up-frames " +
                                 std::to_string(1 + batch % 3);
    ExpectParallelIsSequential(m_temp, batch % 2 == 0 ? "--jsonl --events" : "--events", parallel, files);
    if (HasFailure()) return;
  }
}

// Long enough that the full warm-up (not the log's start) is what each chunk begins from.
TEST_F(PagedecodeParallelTest, LongerTrafficDecodesAlikeWithTheDefaultWarmUp) {
  std::vector<std::string> files;
  for (std::uint64_t seed : {11u, 12u}) {
    const std::string path = m_temp.Path("long" + std::to_string(seed) + ".pkt");
    pagedecode_test::WriteLog(path, pagedecode_test::Traffic(seed, 600));
    files.push_back(path);
  }
  ExpectParallelIsSequential(m_temp, "--jsonl --events", "-j4 --chunk-records 3000", files);
  ExpectParallelIsSequential(m_temp, "--no-flush", "-j2 --chunk-records 5000", files);
}

}  // namespace

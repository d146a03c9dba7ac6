// Logs for the parallel-equals-sequential runs: generated traffic, raw word streams, the corpora.
#pragma once

#include "program_run.h"
#include "pktlog/format.h"

#include <gtest/gtest.h>

#include <flexgen/traffic.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace pagedecode_test {

inline void WriteLog(const std::string& path, const std::vector<std::uint32_t>& words) {
  std::ofstream out(path, std::ios::binary);
  for (std::uint32_t w : words) {
    const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(w);
    out.write(reinterpret_cast<const char*>(record.data()), record.size());
  }
}

// Mixed paging traffic of a few frames, with many damaged words now and then.
inline std::vector<std::uint32_t> Traffic(std::uint64_t seed, std::uint64_t frames) {
  std::mt19937_64 rng(seed);
  flexgen::TrafficOptions options;
  options.frames = frames;
  options.seed = seed;
  options.sources = 1 + static_cast<unsigned>(rng() % 16);
  options.damage_per_mille = static_cast<unsigned>(rng() % 4 == 0 ? rng() % 300 : rng() % 10);
  std::vector<std::uint32_t> words;
  flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) {
    words.insert(words.end(), frame.begin(), frame.end());
  });
  return words;
}

// Words of every kind the stack knows (and some it refuses), frame ends among them, with
// few enough addresses and identifiers that fragments, temporary addresses and long waits
// meet each other.
inline std::vector<std::uint32_t> RawStream(std::uint64_t seed, std::size_t count) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(rng());
    std::uint32_t id;
    switch (rng() % 16) {
      case 0: id = 0x7F; break;                      // status, often ending a frame
      case 1: id = 0x00; break;                      // block information
      case 2: case 3: id = 0x01; break;              // address
      case 4: id = 0xFF; break;                      // part identification
      case 5: id = static_cast<std::uint32_t>(rng() % 256); break;  // anything, illegal ones too
      default: id = 2 + static_cast<std::uint32_t>(rng() % 12); break;  // vectors and message words
    }
    std::uint32_t low = bits & 0x00FFFFFF;
    if (id == 0x7F && rng() % 2 == 0) low |= 0x04;   // end of frame
    if (id == 0x01) low = (low & 0x00E0FF80) | static_cast<std::uint32_t>(2 + rng() % 12);  // a vector it can meet
    if (id == 0x01 && rng() % 4 == 0) low = (low & 0xFF00FF) | (0x80 + rng() % 4) << 8;    // temporary
    if (id == 0x01 && rng() % 3 != 0) low = (low & 0xFFFF00FF) | static_cast<std::uint32_t>(rng() % 4) << 8;
    words.push_back((id << 24) | low);
  }
  return words;
}

// The logs of the tree's corpora: the stack fuzzer's seeds and the sample hour.
inline std::vector<std::string> CorpusLogs() {
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::directory_iterator(PAGEDECODE_CORPUS_DIR)) logs.push_back(e.path().string());
  std::sort(logs.begin(), logs.end());
  logs.push_back(PAGEDECODE_SAMPLE_HOUR);
  return logs;
}

// Runs pagedecode with `args` on `files`, once in one pass and once in parallel with
// `parallel_args`, and expects the same exit code, output and messages on standard error.
inline void ExpectParallelIsSequential(const recvdev_test::TempDir& dir, const std::string& args,
                                       const std::string& parallel_args, const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& f : files) names += " '" + f + "'";
  const std::string program = PAGEDECODE_PATH;
  const recvdev_test::ProgramResult one = recvdev_test::RunProgram(program + " -j1 " + args + names, dir);
  const recvdev_test::ProgramResult many =
      recvdev_test::RunProgram(program + " " + parallel_args + " " + args + names, dir);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(many.exit_code, one.exit_code) << many.err;
  EXPECT_EQ(many.err, one.err) << parallel_args << " " << args;
  ASSERT_EQ(many.out.size(), one.out.size()) << parallel_args << " " << args << " on " << files.front();
  if (many.out != one.out) {
    std::size_t at = 0;
    while (many.out[at] == one.out[at]) ++at;
    const std::size_t line = one.out.rfind('\n', at) + 1;
    ADD_FAILURE() << parallel_args << " " << args << ": first difference in the line\n"
                  << one.out.substr(line, one.out.find('\n', at) - line) << "\nwhich the parallel run gave as\n"
                  << many.out.substr(line, many.out.find('\n', at) - line);
  }
}

}  // namespace pagedecode_test

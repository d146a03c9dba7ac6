// Decoding one packet log on several cores, with output identical to one sequential run.
#pragma once

#include <cstdint>
#include <string>

#include "chunk_decoder.h"
#include "chunk_plan.h"
#include "message_printer.h"

namespace pagedecode {

struct ParallelOptions {
  unsigned jobs = 2;
  std::uint64_t chunk_records = 0;  // 0: chosen from the log's size and the jobs
  unsigned warm_up_frames = kWarmUpFrames;
  Format format = Format::Text;
  bool events = false;
  bool flush = true;
  bool count_only = false;  // decode and count, print nothing
};

// Decodes `count` records (4 bytes each, mapped at `records`) of the file named `name`. Each
// chunk is decoded by a process of its own (the stack keeps one decoder per process) and
// printed there to standard output in log order. `index` is the run-wide index of the first
// message and is advanced past the file's; `totals` gains the file's counts. False, with a
// line on standard error, when a decoding process or the output failed.
bool DecodeParallel(const std::string& name, const std::uint8_t* records, std::uint64_t count,
                    const ParallelOptions& options, std::uint64_t& index, Totals& totals);

}  // namespace pagedecode

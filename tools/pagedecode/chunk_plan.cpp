// Cutting a packet log at frame ends and finding each chunk's warm-up start.
#include "chunk_plan.h"

#include "pktlog/format.h"

namespace pagedecode {
namespace {

// The first record after the first frame end at or after `from`, or `count`.
std::uint64_t NextCut(const std::uint8_t* records, std::uint64_t count, std::uint64_t from) {
  for (std::uint64_t r = from; r < count; ++r) {
    if (EndsFrame(records + r * pktlog::kRecordSize)) return r + 1;
  }
  return count;
}

// The first record of the `frames` whole frames before `cut` (which follows a frame end), or 0.
std::uint64_t WarmUpStart(const std::uint8_t* records, std::uint64_t cut, unsigned frames) {
  unsigned ends = 0;
  for (std::uint64_t r = cut; r-- > 0;) {
    if (EndsFrame(records + r * pktlog::kRecordSize) && ends++ == frames) return r + 1;
  }
  return 0;
}

}  // namespace

std::vector<Chunk> PlanChunks(const std::uint8_t* records, std::uint64_t count, std::uint64_t chunk_records,
                              unsigned warm_up_frames) {
  std::vector<Chunk> chunks;
  if (chunk_records == 0) chunk_records = 1;
  std::uint64_t begin = 0;
  while (begin < count) {
    const std::uint64_t target = begin + chunk_records;
    const std::uint64_t end = target >= count ? count : NextCut(records, count, target - 1);
    chunks.push_back(Chunk{WarmUpStart(records, begin, warm_up_frames), begin, end});
    begin = end;
  }
  return chunks;
}

}  // namespace pagedecode

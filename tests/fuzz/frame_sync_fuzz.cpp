// Fuzz target: the frame reader's boundary hunt over any byte stream, read in whole and short reads.
#include "link/receiver_protocol.h"
#include "serial/frame_sync.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace rp = recvdev::receiver_protocol;
using recvdev::FrameSync;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "frame_sync: %s\n", what);
  std::abort();
}

bool Valid(const BYTE* six) { return rp::IsValidFrame(std::span<const std::uint8_t, rp::kFrameSize>(six, rp::kFrameSize)); }

}  // namespace

// Input: one byte that picks how often a read comes back short, then the
// stream. Behind it the target puts six zero bytes and three good frames:
// whatever came before, the reader must find those three, in order, as the
// only frames that end behind the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned short_every = data[0] % 8;
  std::vector<std::uint8_t> stream(data + 1, data + size);
  const std::size_t zeros_start = stream.size();
  stream.insert(stream.end(), rp::kFrameSize, 0);
  const std::size_t frames_start = stream.size();
  const std::uint32_t words[] = {0x7F001234, 0x00000000, 0xFFFFFFFF};
  for (std::uint32_t w : words) {
    const rp::Frame f = rp::DataFrame(w);
    stream.insert(stream.end(), f.begin(), f.end());
  }

  FrameSync sync;
  sync.Restart();
  std::size_t pos = 0;
  unsigned reads = 0;
  std::vector<std::uint32_t> found_behind;
  while (pos < stream.size()) {
    const DWORD want = sync.Requested();
    Check(want >= 1 && want <= FrameSync::kFrameSize, "a read asks for 1 to 6 bytes");
    ++reads;
    if (short_every != 0 && reads % short_every == 0 && want > 1 && pos + want <= zeros_start) {
      const DWORD got = want / 2;
      std::memcpy(sync.ReadTarget(), stream.data() + pos, got);
      pos += got;
      sync.DropPartial();
      Check(sync.Requested() == FrameSync::kFrameSize, "after a short read a whole frame is asked for");
      continue;
    }
    if (stream.size() - pos < want) break;
    std::memcpy(sync.ReadTarget(), stream.data() + pos, want);
    pos += want;
    const FrameSync::Outcome out = sync.Examine(Valid);
    switch (out.kind) {
      case FrameSync::Kind::Frame:
        Check(Valid(out.frame.data()), "a taken frame is valid");
        Check(std::equal(out.frame.begin(), out.frame.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos - 6)),
              "a taken frame is the last six bytes of the stream");
        Check(sync.InSync() && sync.Requested() == FrameSync::kFrameSize, "a frame puts the reader in sync");
        if (pos > zeros_start) {
          Check(pos > frames_start && (pos - frames_start) % rp::kFrameSize == 0, "frames behind are aligned");
          found_behind.push_back(rp::DataWord(out.frame));
        }
        break;
      case FrameSync::Kind::Zeros:
        Check(out.zeros >= 1 && out.zeros <= FrameSync::kFrameSize && sync.Requested() == out.zeros,
              "dropped zeros are asked for again");
        break;
      case FrameSync::Kind::Invalid:
        Check(!sync.InSync() && sync.Requested() == 1, "an invalid frame costs one byte");
        Check(out.discarded >= 1, "the hunt counts what it dropped");
        break;
    }
  }
  Check(found_behind.size() == 3 && std::equal(found_behind.begin(), found_behind.end(), words),
        "the three good frames behind the stream are found");
  return 0;
}

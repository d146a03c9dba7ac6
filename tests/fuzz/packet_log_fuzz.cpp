// Fuzz target: any file through both packet log readers (the tools' pktlog::Reader and the module's PacketLogReader).
#include "delivery/packet_log_reader.h"
#include "pktlog/pktlog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using recvdev::PacketBytes;
using recvdev::PacketLogReader;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "packet_log: %s\n", what);
  std::abort();
}

// One scratch file for the process, in memory (a file on disk made every input
// cost a disk write), rewritten for every input and opened by its /proc name.
int ScratchFd() {
  static const int fd = [] {
    const int made = ::memfd_create("packet_log_fuzz", 0);
    Check(made >= 0, "cannot make the scratch file");
    return made;
  }();
  return fd;
}

const std::string& ScratchPath() {
  static const std::string path = "/proc/self/fd/" + std::to_string(ScratchFd());
  return path;
}

}  // namespace

// Input: one byte that picks the batch sizes, then the file's contents.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Small batches find the boundary faults, large ones keep a run from being all system calls.
  constexpr std::size_t kBatches[] = {1, 2, 3, 7, 16, 64, 256, 1024};
  const std::size_t batch = kBatches[data[0] % 8];
  const std::uint8_t* file = data + 1;
  const std::size_t length = size - 1;
  Check(::ftruncate(ScratchFd(), 0) == 0 &&
            ::pwrite(ScratchFd(), file, length, 0) == static_cast<ssize_t>(length),
        "cannot write the scratch file");
  const std::size_t records = pktlog::RecordCount(length);
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < records; ++i) expected.push_back(pktlog::DecodeRecord(file + i * pktlog::kRecordSize));

  pktlog::Reader reader(ScratchPath());
  std::vector<std::uint32_t> words;
  std::vector<std::uint32_t> buffer(batch);
  while (std::size_t n = reader.Read(buffer)) words.insert(words.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  Check(words == expected, "pktlog::Reader reads every whole record, in order");
  Check(reader.AtEnd() && reader.TrailingBytes() == length % pktlog::kRecordSize, "the trailing part is told");

  PacketLogReader module_reader;
  Check(module_reader.Open(ScratchPath().c_str()), "the module's reader opens the file");
  Check(module_reader.RecordCount() == records, "the module counts length / 4 records");
  std::vector<PacketBytes> packets;
  std::vector<std::uint32_t> replayed;
  for (DWORD first = 0; first < records + 1; first += static_cast<DWORD>(batch)) {
    const DWORD got = module_reader.ReadBatch(first, static_cast<DWORD>(batch), packets);
    Check(got == packets.size() && got <= batch, "a batch holds what it says");
    // The module hands packets over little-endian, as the stack takes them.
    for (const PacketBytes& p : packets)
      replayed.push_back(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                         (std::uint32_t{p[3]} << 24));
  }
  Check(replayed == expected, "the module's reader replays every whole record, in order");
  Check(module_reader.ReadBatch(static_cast<DWORD>(records), 4, packets) == 0 && packets.empty(),
        "nothing is read at the end");
  module_reader.Close();
  return 0;
}

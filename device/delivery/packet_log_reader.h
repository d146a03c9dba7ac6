// PacketLogReader: reads the packets of a packet log for replay, a batch at a time.
#pragma once

#include "config/disk_file.h"

#include <pktlog/format.h>
#include <winplat/types.h>

#include <memory>
#include <vector>

namespace recvdev {

// A packet as the message manager takes it (little-endian word bytes).
using PacketBytes = pktlog::PacketBytes;

// One thread at a time (the replay runs on the context's thread). Reads
// throw the platform error code (DWORD) that DiskFile throws; the reader
// stays usable afterwards.
class PacketLogReader {
 public:
  PacketLogReader();
  // For tests: reads through the given file object (opened by Open).
  explicit PacketLogReader(std::unique_ptr<DiskFile> file);
  ~PacketLogReader();
  PacketLogReader(const PacketLogReader&) = delete;
  PacketLogReader& operator=(const PacketLogReader&) = delete;

  // Opens an existing log read-only, others may read (flag word 0x0020), and
  // counts its records (length / 4). False when it cannot be opened; the
  // last error says why. Throws (DWORD) when the length cannot be taken.
  bool Open(const char* path);
  void Close();
  bool IsOpen() const;

  // Records in the file when it was opened.
  DWORD RecordCount() const { return m_record_count; }
  // Bytes after the last whole record when it was opened (0 to 3): a record
  // torn by a crash, which the reader skips.
  DWORD TrailingBytes() const { return m_trailing_bytes; }

  // Reads up to `max_records` records starting at record `first_record` and
  // replaces `packets` with them, each already turned back into the packet
  // (bytes reversed). Returns how many were read: fewer near the end, 0 at or
  // past the end. Throws (DWORD) on a file error.
  DWORD ReadBatch(DWORD first_record, DWORD max_records, std::vector<PacketBytes>& packets);

 private:
  std::unique_ptr<DiskFile> m_file;
  DWORD m_record_count = 0;
  DWORD m_trailing_bytes = 0;
  std::vector<BYTE> m_buffer;
};

}  // namespace recvdev

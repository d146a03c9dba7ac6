// PacketLogWriter: records every packet handed to the message manager in the packet log.
#pragma once

#include "config/disk_file.h"

#include <winplat/types.h>

#include <memory>

namespace recvdev {

class DebugLog;

// Used on the packet thread (Append) and, while no packets flow, on the
// context's thread (Open, Close). Not locked.
class PacketLogWriter {
 public:
  PacketLogWriter() = default;
  ~PacketLogWriter();
  PacketLogWriter(const PacketLogWriter&) = delete;
  PacketLogWriter& operator=(const PacketLogWriter&) = delete;

  // Creates the file or cuts it to zero length (flag word 0x1021). When it
  // cannot be opened the writer stays closed and nothing is reported.
  void Open(const char* path);
  // Takes a file object that is already open (tests inject failing files).
  void Adopt(std::unique_ptr<DiskFile> file);

  // Writes one record: the packet's 4 bytes reversed. A failed write logs
  // one line and closes the log for good; the failure goes no further.
  void Append(const BYTE packet[4], DebugLog& log);

  // Flush, then close. A flush or close failure is thrown (DWORD) to the
  // caller; the file object is discarded whatever happens.
  void Close();

  bool IsOpen() const { return m_file != nullptr; }

 private:
  std::unique_ptr<DiskFile> m_file;
};

}  // namespace recvdev

// PacketLogWriter: appends packet records and closes the log for good after a write failure.
#include "delivery/packet_log_writer.h"

#include "config/debug_log.h"

#include <pktlog/format.h>

namespace recvdev {

PacketLogWriter::~PacketLogWriter() = default;

void PacketLogWriter::Open(const char* path) {
  m_file.reset();
  auto file = std::make_unique<DiskFile>();
  if (path == nullptr || !file->Open(path, DiskFile::kPacketLogFlags)) return;
  m_file = std::move(file);
}

void PacketLogWriter::Adopt(std::unique_ptr<DiskFile> file) { m_file = std::move(file); }

void PacketLogWriter::Append(const BYTE packet[4], DebugLog& log) {
  if (!m_file) return;
  const std::array<std::uint8_t, 4> record = pktlog::RecordOfPacket(packet);
  try {
    m_file->Write(record.data(), static_cast<DWORD>(record.size()));
  } catch (DWORD) {
    log.Printf("Exception thrown while writing to packet file. Closing file\n");
    // The handle goes with the object; what was written before stays in the file.
    m_file.reset();
  }
}

void PacketLogWriter::Close() {
  if (!m_file) return;
  std::unique_ptr<DiskFile> file = std::move(m_file);
  file->Flush();
  file->Close();
}

}  // namespace recvdev

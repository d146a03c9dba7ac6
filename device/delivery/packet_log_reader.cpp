// PacketLogReader: batch reads of packet log records, turned back into packets.
#include "delivery/packet_log_reader.h"

#include <winplat/file.h>

#include <algorithm>

namespace recvdev {

PacketLogReader::PacketLogReader() : m_file(std::make_unique<DiskFile>()) {}

PacketLogReader::PacketLogReader(std::unique_ptr<DiskFile> file) : m_file(std::move(file)) {}

PacketLogReader::~PacketLogReader() = default;

bool PacketLogReader::Open(const char* path) {
  m_record_count = 0;
  m_trailing_bytes = 0;
  if (!m_file->Open(path, DiskFile::kReplayFlags)) return false;
  const DWORD length = m_file->Length();
  m_record_count = static_cast<DWORD>(pktlog::RecordCount(length));
  m_trailing_bytes = length - m_record_count * static_cast<DWORD>(pktlog::kRecordSize);
  m_file->Rewind();
  return true;
}

void PacketLogReader::Close() {
  m_file->Close();
  m_record_count = 0;
  m_trailing_bytes = 0;
}

bool PacketLogReader::IsOpen() const { return m_file->IsOpen(); }

DWORD PacketLogReader::ReadBatch(DWORD first_record, DWORD max_records, std::vector<PacketBytes>& packets) {
  packets.clear();
  if (first_record >= m_record_count || max_records == 0) return 0;
  const DWORD count = std::min(max_records, m_record_count - first_record);
  m_buffer.resize(static_cast<size_t>(count) * pktlog::kRecordSize);
  // Record offsets stay below 4 GB because the count came from a 32-bit length,
  // but Seek takes a signed distance: move in two steps past 2 GB.
  const DWORD offset = first_record * static_cast<DWORD>(pktlog::kRecordSize);
  if (offset > 0x7FFFFFFFu) {
    m_file->Seek(0x7FFFFFFF, FILE_BEGIN);
    m_file->Seek(static_cast<LONG>(offset - 0x7FFFFFFFu), FILE_CURRENT);
  } else {
    m_file->Seek(static_cast<LONG>(offset), FILE_BEGIN);
  }
  // The file may have shrunk since it was counted: keep whole records only.
  DWORD got = 0;
  while (got < m_buffer.size()) {
    const DWORD n = m_file->Read(m_buffer.data() + got, static_cast<DWORD>(m_buffer.size()) - got);
    if (n == 0) break;
    got += n;
  }
  const DWORD records = got / static_cast<DWORD>(pktlog::kRecordSize);
  packets.reserve(records);
  for (DWORD i = 0; i < records; ++i) packets.push_back(pktlog::PacketOfRecord(&m_buffer[i * pktlog::kRecordSize]));
  return records;
}

}  // namespace recvdev

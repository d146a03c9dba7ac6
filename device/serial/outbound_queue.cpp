// OutboundQueue: puts and gets across the end of the ring.
#include "serial/outbound_queue.h"

#include <algorithm>
#include <cstring>

namespace recvdev {

// Copies bytes into and out of a ring in two pieces, one up to the end of the array and one from
// its start. A request that cannot be met whole changes nothing.
bool OutboundQueue::Put(const BYTE* bytes, DWORD count) {
  if (m_count + count >= kSize) return false;
  // With m_write at 1020 and a count of 6, first is 4 and the other 2 bytes go to the start.
  const DWORD first = std::min(count, kSize - m_write);
  std::memcpy(m_ring.data() + m_write, bytes, first);
  std::memcpy(m_ring.data(), bytes + first, count - first);
  m_write = (m_write + count) % kSize;
  m_count += count;
  return true;
}

bool OutboundQueue::Get(BYTE* bytes, DWORD count) {
  if (count > m_count) return false;
  const DWORD first = std::min(count, kSize - m_read);
  std::memcpy(bytes, m_ring.data() + m_read, first);
  std::memcpy(bytes + first, m_ring.data(), count - first);
  m_read = (m_read + count) % kSize;
  m_count -= count;
  return true;
}

void OutboundQueue::Clear() {
  m_read = 0;
  m_write = 0;
  m_count = 0;
}

}  // namespace recvdev

// OutboundQueue: the ring of frames waiting for the serial worker's one write to become free.
#pragma once

#include <winplat/types.h>

#include <array>

namespace recvdev {

// A 1024-byte ring that holds at most 1023 bytes (170 six-byte frames): a
// put succeeds only while count + n stays below the size. Worker thread only.
class OutboundQueue {
 public:
  static constexpr DWORD kSize = 1024;

  // False (nothing stored) when the bytes do not fit.
  bool Put(const BYTE* bytes, DWORD count);
  // False (nothing taken) when fewer than `count` bytes are held.
  bool Get(BYTE* bytes, DWORD count);
  DWORD Count() const { return m_count; }
  void Clear();

 private:
  std::array<BYTE, kSize> m_ring{};
  DWORD m_read = 0;
  DWORD m_write = 0;
  DWORD m_count = 0;
};

}  // namespace recvdev

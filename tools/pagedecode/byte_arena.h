// A growing byte buffer in huge pages: what a decoding process keeps and prints before its turn to write.
#pragma once

#include <cstddef>
#include <cstdio>

namespace pagedecode {

// Gigabytes pass through these buffers in a large run: mapped memory with transparent huge
// pages (a fault per 2 MB instead of per 4 kB) that grows by remapping, without copying.
class ByteArena {
 public:
  ByteArena() = default;
  ~ByteArena();
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;

  // Appends; false (nothing appended) when no memory is left.
  bool Append(const void* bytes, std::size_t n);
  const char* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }

  // A stream that appends to this arena (close it before reading the arena); null on failure.
  std::FILE* OpenStream();

 private:
  bool Grow(std::size_t needed);

  char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace pagedecode

// ByteArena: mapped, huge-page backed, grown with mremap.
#include "byte_arena.h"

#include <sys/mman.h>

#include <cstring>

namespace pagedecode {
namespace {

constexpr std::size_t kHugePage = 2u << 20;

}  // namespace

ByteArena::~ByteArena() {
  if (m_data != nullptr) ::munmap(m_data, m_capacity);
}

bool ByteArena::Grow(std::size_t needed) {
  std::size_t capacity = m_capacity == 0 ? kHugePage : m_capacity;
  while (capacity < needed) capacity *= 2;
  void* p = m_data == nullptr
                ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  ::madvise(p, capacity, MADV_HUGEPAGE);
  m_data = static_cast<char*>(p);
  m_capacity = capacity;
  return true;
}

bool ByteArena::Append(const void* bytes, std::size_t n) {
  if (m_capacity - m_size < n && !Grow(m_size + n)) return false;
  std::memcpy(m_data + m_size, bytes, n);
  m_size += n;
  return true;
}

std::FILE* ByteArena::OpenStream() {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* bytes, std::size_t n) -> ssize_t {
    return static_cast<ByteArena*>(cookie)->Append(bytes, n) ? static_cast<ssize_t>(n) : -1;
  };
  return ::fopencookie(this, "w", io);
}

}  // namespace pagedecode

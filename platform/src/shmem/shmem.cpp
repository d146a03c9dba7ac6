// CreateFileMappingA, MapViewOfFile and UnmapViewOfFile, with the table of views that keeps blocks alive.
#include "base/errno_map.h"
#include "base/handle_table.h"
#include "shmem/mapping_object.h"

#include <winplat/base.h>
#include <winplat/shmem.h>

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace winplat {

namespace {

// View offsets must be multiples of this, as on Windows. It is also a multiple of the usual page
// sizes, which mmap demands of its offset.
constexpr std::uint64_t kAllocationGranularity = 65536;

// The length is kept because munmap needs it and UnmapViewOfFile is given only the address.
struct View {
  std::shared_ptr<MappingObject> mapping;
  std::size_t bytes;
};

// Process singleton: each view keeps its block's object (and so its
// liveness lock) until it is unmapped.
class ViewTable {
 public:
  static ViewTable& Instance() {
    static ViewTable* table = new ViewTable();  // never destroyed: views may outlive static destruction
    return *table;
  }

  void Add(void* base, View view) {
    std::lock_guard lock(m_mutex);
    m_views.emplace(reinterpret_cast<std::uintptr_t>(base), std::move(view));
  }

  // The view's record, removed from the table; false for an unknown address.
  bool Take(const void* base, View& out) {
    std::lock_guard lock(m_mutex);
    auto it = m_views.find(reinterpret_cast<std::uintptr_t>(base));
    if (it == m_views.end()) return false;
    // Moved out instead of destroyed here, so a last reference is dropped by the caller, outside
    // the table's mutex.
    out = std::move(it->second);
    m_views.erase(it);
    return true;
  }

 private:
  std::mutex m_mutex;
  std::map<std::uintptr_t, View> m_views;
};

}  // namespace

}  // namespace winplat

using winplat::HandleTable;
using winplat::MappingObject;

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES /*attributes*/, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name) {
  // Only blocks backed by memory are supported, not mappings of a file.
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Joins the two halves: high 1 and low 0 make 4 GiB.
  const std::uint64_t size = (std::uint64_t{maximum_size_high} << 32) | maximum_size_low;
  if ((protect != PAGE_READWRITE && protect != PAGE_READONLY) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  // A null name is treated like an empty one and gives a private block.
  auto mapping = MappingObject::OpenOrCreate(name != nullptr ? name : "", protect, size, existed);
  if (!mapping) return nullptr;
  HANDLE handle = HandleTable::Instance().Insert(mapping);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  // Set on success too, since the caller gets a valid handle either way and only the last error
  // tells a new block from an existing one. An existing block keeps its own size, whatever was
  // asked for.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return handle;
}

LPVOID MapViewOfFile(HANDLE mapping_handle, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes) {
  auto mapping = HandleTable::Instance().LookupAs<MappingObject>(mapping_handle);
  if (!mapping) return nullptr;
  const bool write = (desired_access & FILE_MAP_WRITE) != 0;
  const bool read = (desired_access & FILE_MAP_READ) != 0;
  if (!write && !read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (write && !mapping->Writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
  // The offset is compared with the size before the subtraction, which would otherwise wrap
  // around. With a size of 100000 and an offset of 65536, 34464 bytes remain, so a request for
  // 40000 is refused.
  if (offset % winplat::kAllocationGranularity != 0 || offset >= mapping->Size() ||
      bytes > mapping->Size() - offset) {
    SetLastError(offset % winplat::kAllocationGranularity != 0 ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Zero bytes asks for everything from the offset to the end, 34464 in the example above.
  const std::size_t length = bytes != 0 ? bytes : static_cast<std::size_t>(mapping->Size() - offset);
  // Write access always brings read access with it.
  void* base = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, mapping->Fd(),
                    static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    winplat::SetLastErrorFromErrno();
    return nullptr;
  }
  // The view holds its own reference, so the block outlives the closing of its mapping handle.
  winplat::ViewTable::Instance().Add(base, winplat::View{std::move(mapping), length});
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  winplat::View view;
  // The entry goes before the memory does: once unmapped, the address may be handed to another
  // thread's new view, whose Add would find the old key still there. Only the exact base address
  // is known, not one inside the view.
  if (!winplat::ViewTable::Instance().Take(base, view)) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // `view` still holds the block here and lets go on return, so the liveness lock is not released
  // before the memory is unmapped.
  munmap(const_cast<void*>(base), view.bytes);
  return TRUE;
}

}  // extern "C"

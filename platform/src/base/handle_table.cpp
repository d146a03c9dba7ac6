// The typed handle table.
#include "base/handle_table.h"

#include <winplat/base.h>

namespace winplat {

namespace {
// Hands out opaque handles for shared kernel objects and resolves them back. A handle packs a slot
// number and the slot's generation; a closed slot is reused under a new generation, so a stale
// handle no longer matches. One mutex guards the slots, the free list and the count.
constexpr unsigned kIndexBits = 24;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
constexpr std::uint32_t kGenerationMask = (std::uint32_t{1} << 28) - 1;
}  // namespace

HandleTable& HandleTable::Instance() {
  static HandleTable* table = new HandleTable();  // never destroyed: handles may be closed from atexit code
  return *table;
}

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE HandleTable::Insert(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(m_mutex);
  std::size_t index;
  if (!m_free.empty()) {
    index = m_free.back();
    m_free.pop_back();
  } else {
    index = m_slots.size();
    // The handle stores index + 1, which must still fit in 24 bits.
    if (index > kIndexMask - 1) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
    m_slots.emplace_back();
  }
  Slot& slot = m_slots[index];
  slot.generation = (slot.generation + 1) & kGenerationMask;
  // Decode rejects generation 0, so a wrap from 0x0FFFFFFF goes to 1.
  if (slot.generation == 0) slot.generation = 1;
  slot.object = std::move(object);
  ++m_count;
  // Generation 1 in slot 0 gives 0x01000001, shifted to 0x04000004; generation 2 there gives
  // 0x08000004. The two low bits stay clear, which Decode checks.
  std::uint64_t value = ((static_cast<std::uint64_t>(slot.generation) << kIndexBits) | (index + 1)) << 2;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

bool HandleTable::Decode(HANDLE handle, std::size_t& index, std::uint32_t& generation) const {
  auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  if (value == 0 || handle == INVALID_HANDLE_VALUE || (value & 3) != 0) return false;
  value >>= 2;
  std::uint64_t raw_index = value & kIndexMask;
  std::uint64_t raw_generation = value >> kIndexBits;
  if (raw_index == 0 || raw_generation == 0 || raw_generation > kGenerationMask) return false;
  index = static_cast<std::size_t>(raw_index - 1);
  generation = static_cast<std::uint32_t>(raw_generation);
  return true;
}

std::shared_ptr<KernelObject> HandleTable::Lookup(HANDLE handle) const {
  std::size_t index;
  std::uint32_t generation;
  if (Decode(handle, index, generation)) {
    std::lock_guard lock(m_mutex);
    if (index < m_slots.size() && m_slots[index].generation == generation && m_slots[index].object) {
      // The returned copy shares ownership, so a Close on another thread can't destroy the object
      // while the caller uses it.
      return m_slots[index].object;
    }
  }
  SetInvalidHandleError();
  return nullptr;
}

bool HandleTable::Close(HANDLE handle) {
  std::size_t index;
  std::uint32_t generation;
  std::shared_ptr<KernelObject> object;
  if (Decode(handle, index, generation)) {
    std::lock_guard lock(m_mutex);
    if (index < m_slots.size() && m_slots[index].generation == generation && m_slots[index].object) {
      // Emptied under the lock, so of two threads closing the same handle only one gets the
      // object.
      object = std::move(m_slots[index].object);
      m_slots[index].object.reset();
      m_free.push_back(index);
      --m_count;
    }
  }
  if (!object) {
    SetInvalidHandleError();
    return false;
  }
  // Runs after the lock is released, so the hook and the object's destructor can use the table
  // themselves.
  object->OnHandleClosed();
  return true;  // the object dies here unless a waiter still holds it
}

std::size_t HandleTable::Count() const {
  std::lock_guard lock(m_mutex);
  return m_count;
}

}  // namespace winplat

extern "C" BOOL CloseHandle(HANDLE handle) {
  return winplat::HandleTable::Instance().Close(handle) ? TRUE : FALSE;
}

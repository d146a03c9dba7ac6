// The named shared block: mapping it as the load notification does, and the port name in it.
#include "core/shared_block.h"

#include <winplat/base.h>
#include <winplat/shmem.h>

#include <atomic>
#include <cstring>
#include <strings.h>

namespace recvdev {

namespace {

constexpr std::size_t kNameBufferSize = 252;

}  // namespace

bool SharedBlock::Map(const char* base_name) {
  Unmap();
  if (base_name == nullptr) return false;
  const std::size_t base_length = std::strlen(base_name);
  if (base_length + std::strlen(kNameSuffix) >= kNameBufferSize) return false;
  const std::string name = std::string(base_name) + kNameSuffix;
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, name.c_str());
  if (mapping == nullptr) return false;
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // The view keeps the block alive; the handle is not needed after it.
  m_view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kSize));
  CloseHandle(mapping);
  if (m_view == nullptr) return false;
  m_created = !existed;
  if (m_created) std::memset(m_view, 0, kSize);
  return true;
}

void SharedBlock::Unmap() {
  if (m_view != nullptr) {
    UnmapViewOfFile(m_view);
    m_view = nullptr;
  }
  m_created = false;
}

void SharedBlock::SetPortName(const char* port_name) {
  if (m_view == nullptr || port_name == nullptr) return;
  std::size_t length = std::strlen(port_name);
  if (length > kSize - 1) length = kSize - 1;
  std::atomic_ref<char>(m_view[0]).store('\0', std::memory_order_release);
  for (std::size_t i = 1; i < length; ++i) std::atomic_ref<char>(m_view[i]).store(port_name[i], std::memory_order_relaxed);
  if (length > 0) std::atomic_ref<char>(m_view[length]).store('\0', std::memory_order_relaxed);
  if (length > 0) std::atomic_ref<char>(m_view[0]).store(port_name[0], std::memory_order_release);
}

void SharedBlock::ClearPortName() {
  if (m_view != nullptr) std::atomic_ref<char>(m_view[0]).store('\0', std::memory_order_release);
}

std::string SharedBlock::PortName() const {
  std::string name;
  if (m_view == nullptr) return name;
  const char first = std::atomic_ref<char>(m_view[0]).load(std::memory_order_acquire);
  if (first == '\0') return name;
  name += first;
  for (std::size_t i = 1; i < kSize; ++i) {
    const char c = std::atomic_ref<char>(m_view[i]).load(std::memory_order_relaxed);
    if (c == '\0') break;
    name += c;
  }
  return name;
}

bool SharedBlock::HoldsPort(const char* port_name) const {
  if (port_name == nullptr) return false;
  const std::string held = PortName();
  return !held.empty() && strcasecmp(held.c_str(), port_name) == 0;
}

}  // namespace recvdev

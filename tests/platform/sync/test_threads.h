// Test helpers: starting a layer thread from a lambda, and a handle that closes itself.
#pragma once

#include <winplat/base.h>
#include <winplat/sync.h>

#include <functional>
#include <memory>
#include <utility>

namespace winplat_test {

// Closes the handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() {
    if (m_handle != nullptr) CloseHandle(m_handle);
  }
  Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(m_handle, other.m_handle);
    return *this;
  }
  HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  HANDLE m_handle = nullptr;
};

// CreateThread with a lambda as the start routine.
inline Handle StartThread(std::function<DWORD()> body, DWORD* thread_id = nullptr) {
  auto* heap = new std::function<DWORD()>(std::move(body));
  HANDLE handle = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> owned(static_cast<std::function<DWORD()>*>(parameter));
        return (*owned)();
      },
      heap, 0, thread_id);
  if (handle == nullptr) delete heap;
  return Handle(handle);
}

inline Handle NewEvent(bool manual_reset, bool initially_set) {
  return Handle(CreateEventA(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, nullptr));
}

inline DWORD ExitCodeOf(HANDLE thread) {
  DWORD code = 0;
  if (!GetExitCodeThread(thread, &code)) return 0xBADBADu;
  return code;
}

}  // namespace winplat_test

// Small helpers for the message, window and shell tests: threads from lambdas and a message log.
#pragma once

#include <winplat/base.h>
#include <winplat/msg.h>
#include <winplat/sync.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace user_test {

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle != nullptr) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Runs `body` on a new layer thread; its result is the exit code.
inline Handle StartThread(std::function<DWORD()> body, DWORD* thread_id = nullptr) {
  auto* heap_body = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> owned(static_cast<std::function<DWORD()>*>(parameter));
        return (*owned)();
      },
      heap_body, 0, thread_id);
  if (thread == nullptr) delete heap_body;
  return Handle(thread);
}

inline DWORD ExitCodeOf(HANDLE thread) {
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  return code;
}

inline Handle MakeEvent(BOOL manual_reset = TRUE) { return Handle(CreateEventA(nullptr, manual_reset, FALSE, nullptr)); }

struct Logged {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool operator==(const Logged& other) const {
    return hwnd == other.hwnd && message == other.message && wparam == other.wparam && lparam == other.lparam;
  }
};

}  // namespace user_test

// Small helpers for the message, window and shell tests: threads from lambdas and a message log.
#pragma once

#include <winplat/base.h>
#include <winplat/msg.h>
#include <winplat/sync.h>
#include <winplat/window.h>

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

// Runs `body` on a new layer thread and waits for it. The thread's queue,
// timers and windows start empty and end with it, so a test leaves nothing
// behind for the next one run in the same process.
inline void OnFreshThread(const std::function<void()>& body) {
  Handle thread = StartThread([&body] {
    body();
    return DWORD{0};
  });
  WaitForSingleObject(thread.get(), INFINITE);
}

inline DWORD ExitCodeOf(HANDLE thread) {
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  return code;
}

inline Handle MakeEvent(BOOL manual_reset = TRUE) { return Handle(CreateEventA(nullptr, manual_reset, FALSE, nullptr)); }

// A window class registered for one test and unregistered after it (its
// windows must be gone by then).
class ScopedClass {
 public:
  explicit ScopedClass(const char* name, WNDPROC proc, int window_extra = 0, HBRUSH background = nullptr)
      : m_name(name) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = window_extra;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    m_atom = RegisterClassA(&wc);
  }
  ~ScopedClass() {
    if (m_atom != 0) UnregisterClassA(m_name, nullptr);
  }
  ScopedClass(const ScopedClass&) = delete;
  ScopedClass& operator=(const ScopedClass&) = delete;
  ATOM Atom() const { return m_atom; }

 private:
  const char* m_name;
  ATOM m_atom = 0;
};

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

// Helpers of the dialog tests: the program's resources, a recording dialog procedure and a message pump.
#pragma once

#include <winplat/dialog.h>
#include <winplat/module.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dialog_test {

inline constexpr WORD kEveryControl = 200;
inline constexpr WORD kModal = 201;

inline HINSTANCE Program() { return GetModuleHandleA(nullptr); }

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// What the recording procedure saw, and how it answers. One test at a time
// per process (ctest runs each test case in its own process).
struct Recorder {
  std::vector<Seen> seen;
  // Messages the procedure claims (returns TRUE for), with DWLP_MSGRESULT.
  UINT claim = 0xFFFFFFFF;
  LRESULT claim_result = 0;
};

inline Recorder& Recorded() {
  static Recorder recorder;
  return recorder;
}

inline INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  Recorded().seen.push_back({message, wparam, lparam});
  if (message == Recorded().claim) {
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, Recorded().claim_result);
    return TRUE;
  }
  return FALSE;
}

inline std::vector<Seen> SeenOf(UINT message) {
  std::vector<Seen> out;
  for (const Seen& s : Recorded().seen) {
    if (s.message == message) out.push_back(s);
  }
  return out;
}

// Delivers everything queued for the calling thread, paint included.
inline void Pump() {
  MSG msg{};
  for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) DispatchMessageA(&msg);
}

inline std::string TextOf(HWND window) {
  char buffer[256] = {};
  GetWindowTextA(window, buffer, sizeof(buffer));
  return buffer;
}

inline HWND MakeEveryControlDialog(LPARAM param = 0) {
  return CreateDialogParamA(Program(), MAKEINTRESOURCEA(kEveryControl), nullptr, RecordingProc, param);
}

// The rectangle of a child in its parent's client coordinates.
inline RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  POINT a{r.left, r.top}, b{r.right, r.bottom};
  ScreenToClient(parent, &a);
  ScreenToClient(parent, &b);
  return RECT{a.x, a.y, b.x, b.y};
}

}  // namespace dialog_test

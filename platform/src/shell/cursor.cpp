// The system cursors and the cursor shown, with each change reported to the desktop host.
#include <winplat/base.h>
#include <winplat/cursor.h>
#include <winplat/errors.h>
#include <winplat/host.h>
#include <winplat/sync.h>

#include <mutex>

namespace winplat {
namespace {

// The system cursors are objects of their own so that their handles never
// go stale and never meet another handle.
HICON__ g_arrow_cursor{};
HICON__ g_wait_cursor{};

struct CursorState {
  std::mutex mutex;
  HCURSOR shown = &g_arrow_cursor;
};

CursorState& State() {
  static CursorState state;
  return state;
}

CursorShape ShapeOf(HCURSOR cursor) {
  if (cursor == nullptr) return CursorShape::None;
  if (cursor == &g_arrow_cursor) return CursorShape::Arrow;
  if (cursor == &g_wait_cursor) return CursorShape::Wait;
  return CursorShape::Other;
}

}  // namespace
}  // namespace winplat

extern "C" {

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance == nullptr && name == IDC_ARROW) return &winplat::g_arrow_cursor;
  if (instance == nullptr && name == IDC_WAIT) return &winplat::g_wait_cursor;
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  winplat::CursorState& state = winplat::State();
  HCURSOR previous;
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    previous = state.shown;
    state.shown = cursor;
  }
  // The host is called without the lock, as every host call is.
  if (previous != cursor) {
    winplat::GetHost()->CursorChanged(
        winplat::CursorNotice{cursor, winplat::ShapeOf(cursor), GetCurrentThreadId()});
  }
  return previous;
}

HCURSOR GetCursor() {
  winplat::CursorState& state = winplat::State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.shown;
}

}  // extern "C"

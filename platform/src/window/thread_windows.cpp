// EnumThreadWindows: walking the top-level windows of one thread.
#include "window/window_record.h"

#include <winplat/window.h>

extern "C" BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM param) {
  if (proc == nullptr || thread_id == 0) return FALSE;
  // A snapshot: the procedure runs without the dispatcher lock and may make
  // or destroy windows.
  const std::vector<HWND> windows = winplat::TopLevelWindows(thread_id);
  if (windows.empty()) return FALSE;
  for (HWND window : windows) {
    if (!IsWindow(window)) continue;
    if (!proc(window, param)) return FALSE;
  }
  return TRUE;
}

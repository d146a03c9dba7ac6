// The desktop calls that go to the host: MessageBoxA, Shell_NotifyIconA, WinHelpA, screen metrics, cursor, host events.
#include "sync/thread_state.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/shell.h>
#include <winplat/window.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

using namespace winplat;

namespace {

struct IconKey {
  HWND window;
  UINT id;
  bool operator<(const IconKey& other) const {
    return std::pair(reinterpret_cast<std::uintptr_t>(window), id) <
           std::pair(reinterpret_cast<std::uintptr_t>(other.window), other.id);
  }
};

struct IconState {
  UINT callback_message = 0;
};

// Process singleton: the icons that are up, so that calls are checked the
// same way whatever host is installed.
struct Tray {
  std::mutex mutex;
  std::map<IconKey, IconState> icons;
};

Tray& TrayState() {
  static auto* tray = new Tray();
  return *tray;
}

constexpr std::size_t kTipChars = sizeof(NOTIFYICONDATAA::szTip) - 1;

}  // namespace

namespace winplat {

bool DeliverTrayEvent(HWND window, UINT id, UINT mouse_message) {
  UINT callback = 0;
  {
    Tray& tray = TrayState();
    std::lock_guard<std::mutex> guard(tray.mutex);
    auto it = tray.icons.find(IconKey{window, id});
    if (it == tray.icons.end() || it->second.callback_message == 0) return false;
    callback = it->second.callback_message;
  }
  return PostMessageA(window, callback, id, static_cast<LPARAM>(mouse_message)) != FALSE;
}

std::size_t DeliverPowerBroadcast(WPARAM event, LPARAM data) { return PostPowerBroadcast(0, event, data); }

}  // namespace winplat

extern "C" {

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if ((type & MB_TYPEMASK) > MB_RETRYCANCEL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  MessageBoxRequest request{owner, text != nullptr ? text : "", caption != nullptr ? caption : "Error", type,
                            CurrentThreadId()};
  return GetHost()->ShowMessageBox(request);
}

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (data == nullptr || data->cbSize < NOTIFYICONDATAA_V1_SIZE || message > NIM_DELETE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(data->hWnd)) return FALSE;
  TrayIconRequest request{message, data->hWnd, data->uID, data->uFlags, 0, nullptr, {}};
  if ((data->uFlags & NIF_MESSAGE) != 0) request.callback_message = data->uCallbackMessage;
  if ((data->uFlags & NIF_ICON) != 0) request.icon = data->hIcon;
  if ((data->uFlags & NIF_TIP) != 0) {
    // The tip may fill all 64 bytes without a terminator.
    const char* end = static_cast<const char*>(std::memchr(data->szTip, '\0', kTipChars));
    request.tip.assign(data->szTip, end != nullptr ? static_cast<std::size_t>(end - data->szTip) : kTipChars);
  }
  const IconKey key{data->hWnd, data->uID};
  Tray& tray = TrayState();
  {
    std::lock_guard<std::mutex> guard(tray.mutex);
    const bool up = tray.icons.count(key) != 0;
    if ((message == NIM_ADD) == up) return FALSE;
  }
  // The host is called without the tray lock: it may post or call back.
  // FIXME: two threads changing one icon at once could both pass the check
  // above; an icon's calls come from its window's thread in this system.
  const BOOL result = GetHost()->NotifyIcon(request);
  std::lock_guard<std::mutex> guard(tray.mutex);
  if (message == NIM_DELETE) {
    if (result) tray.icons.erase(key);
  } else if (result) {
    IconState& state = tray.icons[key];
    if ((data->uFlags & NIF_MESSAGE) != 0) state.callback_message = data->uCallbackMessage;
  }
  return result;
}

BOOL WinHelpA(HWND window, LPCSTR help_file, UINT command, DWORD_PTR data) {
  HelpRequest request{window, help_file != nullptr ? help_file : "", command, data};
  return GetHost()->Help(request);
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return static_cast<int>(GetHost()->ScreenSize().cx);
    case SM_CYSCREEN: return static_cast<int>(GetHost()->ScreenSize().cy);
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
  }
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *point = GetHost()->CursorPos();
  return TRUE;
}

}  // extern "C"

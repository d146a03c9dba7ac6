// Dialog placement and port selection in a combo box: CenterWindow and SelectPort.
#include "support.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/window.h>


void CenterWindow(HWND window) {
  RECT rect{};
  if (!GetWindowRect(window, &rect)) return;
  // Signed, truncating divisions, as the installers have always placed their dialogs.
  const int x = (GetSystemMetrics(SM_CXSCREEN) + rect.left - rect.right) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) + rect.top - rect.bottom) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void SelectPort(HWND combo, LPCSTR port) {
  if (combo == nullptr || port == nullptr) return;
  // From the top (-1), the first entry beginning with the name, letter case ignored.
  if (SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(port)) == CB_ERR) {
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
  }
}

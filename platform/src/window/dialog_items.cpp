// Dialog item calls: finding controls by id, their texts and numbers, check boxes, hit tests and dialog units.
#include "window/dialog_state.h"

#include <winplat/base.h>
#include <winplat/dialog.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

namespace winplat::dialogs {
namespace {

// Reaches a dialog's controls by id and turns their state into text, numbers or check marks. The
// id-based calls go through GetDlgItem, so a bad dialog handle or an unknown id sets the last
// error there and the caller just returns its failure value. Numbers travel as window text:
// SetDlgItemInt formats and hands over to SetDlgItemTextA, while GetDlgItemInt reads the text back
// and parses it strictly. The rest works on geometry and painting: finding the child under a
// point, scaling dialog units to pixels, and repainting a window with its descendants.
std::string ItemText(HWND item) {
  const int length = GetWindowTextLengthA(item);
  // One extra byte leaves room for the terminator that GetWindowTextA writes; the later resize
  // drops it and keeps the characters really copied.
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
  const int copied = GetWindowTextA(item, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strict decimal reading: blanks around, an optional sign when signed, digits only.
bool ParseNumber(const std::string& text, bool is_signed, UINT& value) {
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  // A sign is accepted only for signed reading, so "-5" or "+5" fails as unsigned when the digit
  // loop meets the sign.
  if (i < end && is_signed && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // Empty text, blanks alone and a lone sign all end here as failures rather than as 0.
  if (i == end) return false;
  unsigned long long magnitude = 0;
  for (; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - '0');
    // Stopping just above 2^32 keeps the next multiplication far inside 64 bits however many
    // digits follow; the exact limits are checked after the loop.
    if (magnitude > 0x1'0000'0000ull) return false;
  }
  if (!is_signed) {
    if (magnitude > UINT_MAX) return false;
    value = static_cast<UINT>(magnitude);
    return true;
  }
  // The negative side reaches one further: "-2147483648" has magnitude 2147483648 and passes,
  // while "2147483648" is over INT_MAX and fails.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(INT_MAX) + 1 : INT_MAX;
  if (magnitude > limit) return false;
  const long long signed_value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  // Negative numbers leave as their two's complement bits, so "-1" gives 0xFFFFFFFF and the caller
  // casts back to int.
  value = static_cast<UINT>(static_cast<int>(signed_value));
  return true;
}

// Right and bottom edges are outside, so of two controls that share an edge just one contains a
// point on it.
bool ContainsPoint(const RECT& rect, POINT point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace
}  // namespace winplat::dialogs

extern "C" {

HWND GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND item = winplat::FindChildById(dialog, id);
  if (!item) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return item;
}

int GetDlgCtrlID(HWND window) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window without WS_CHILD has no control id, as the same slot holds its menu; it answers 0
  // with no error set here.
  if (!(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CHILD)) return 0;
  return static_cast<int>(GetWindowLongPtrA(window, GWLP_ID));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextA(item, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    // The buffer is emptied on failure too, so a caller that ignores the result does not read old
    // contents.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  const int copied = GetWindowTextA(item, buffer, size);
  return copied > 0 ? static_cast<UINT>(copied) : 0;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageA(item, message, wparam, lparam) : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  // The longest result, "-2147483648", needs 12 bytes with its terminator.
  char text[16];
  if (is_signed) {
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  } else {
    std::snprintf(text, sizeof(text), "%u", value);
  }
  return SetDlgItemTextA(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  // Cleared before anything can fail. As 0 is also a valid number, this flag is how a caller tells
  // a failed read from a real 0.
  if (translated) *translated = FALSE;
  HWND item = GetDlgItem(dialog, id);
  if (!item) return 0;
  UINT value = 0;
  if (!winplat::dialogs::ParseNumber(winplat::dialogs::ItemText(item), is_signed != FALSE, value)) return 0;
  if (translated) *translated = TRUE;
  return value;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageA(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  RECT client{};
  if (!GetClientRect(parent, &client)) return nullptr;
  if (!winplat::dialogs::ContainsPoint(client, point)) return nullptr;
  // Controls made first lie on top, as in a dialog's Z order.
  for (HWND child : winplat::ChildWindows(parent)) {
    // Window rectangles are in screen coordinates but the point is in the parent's client area, so
    // both corners are converted before the test.
    RECT rect{};
    if (!GetWindowRect(child, &rect)) continue;
    POINT top_left{rect.left, rect.top};
    POINT bottom_right{rect.right, rect.bottom};
    ScreenToClient(parent, &top_left);
    ScreenToClient(parent, &bottom_right);
    if (winplat::dialogs::ContainsPoint(RECT{top_left.x, top_left.y, bottom_right.x, bottom_right.y}, point)) {
      return child;
    }
  }
  // The point is inside the client area but on no child, which is a different answer from the null
  // for a point outside it.
  return parent;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  // The handle must belong to a window that carries a DialogState; an ordinary window is refused
  // even though the conversion does not use the dialog's own data.
  if (!winplat::dialogs::DialogOf(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rect->left = winplat::DialogUnitsToPixelsX(rect->left);
  rect->right = winplat::DialogUnitsToPixelsX(rect->right);
  rect->top = winplat::DialogUnitsToPixelsY(rect->top);
  rect->bottom = winplat::DialogUnitsToPixelsY(rect->bottom);
  return TRUE;
}

}  // extern "C"

namespace winplat {

// Paints the parent before its children, so that its background does not cover them. The result
// speaks for the top window alone; what the recursive calls return is ignored.
bool PaintWindowTree(HWND window) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  for (HWND child : ChildWindows(window)) PaintWindowTree(child);
  return true;
}

}  // namespace winplat

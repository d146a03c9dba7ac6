// Menus: loading from resources, building popups, item states and tracking a popup through the desktop host.
#pragma once

#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// Item flags (AppendMenuA), states and the "by position" selector.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_DEFAULT = 0x1000;

// TrackPopupMenu flags.
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// Menus live in one process-wide table; a menu may be used from any thread.
// Every call given a stale, destroyed or made-up HMENU fails with
// ERROR_INVALID_MENU_HANDLE.

// Builds a menu from the RT_MENU resource `name` of `instance` (the layout
// of winplat/resource.h); its popups become submenus. Null with the
// resource error, or ERROR_INVALID_PARAMETER when the bytes do not parse.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
HMENU CreatePopupMenu();
HMENU CreateMenu();

// Destroys the menu and its submenus; their handles become invalid. A
// submenu destroyed alone is taken out of its parent first.
BOOL DestroyMenu(HMENU menu);

// The submenu at `position`, or null (no error) when the item there is not
// a popup or the position is past the end.
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);  // -1 on failure
// The command id at `position`; -1 (as UINT) for popups, separators and bad positions.
UINT GetMenuItemID(HMENU menu, int position);

// MF_STRING with `id` and `text`, MF_SEPARATOR, or MF_POPUP with `id` the
// submenu's HMENU (which then belongs to this menu). MF_GRAYED, MF_DISABLED
// and MF_CHECKED set the item's state. A popup that already has a parent or
// is this menu itself is refused (ERROR_INVALID_PARAMETER).
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);

// Items are found by command id (searched in submenus too, depth first) or,
// with MF_BYPOSITION, by position in this menu.
// The previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED bits), or -1 (as
// UINT) when the item does not exist.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
// The previous check state (MF_CHECKED or MF_UNCHECKED), or -1 as UINT.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
// The item's state bits (MF_*), or -1 as UINT.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Copies the item's text like GetWindowTextA; returns its length (without
// terminator) when buffer is null; 0 when the item does not exist.
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);

// Makes one item of this menu the default (bold) one; -1 (as UINT) clears
// the default. FALSE (ERROR_INVALID_PARAMETER) when the item is not in this menu.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position);
// The default item's id (or position), -1 as UINT when there is none.
UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT flags);

// Shows the popup at (x, y) for `owner` through the desktop host, which
// answers with the chosen item id or 0 (Host::TrackPopupMenu). A chosen id
// that is not an enabled command item of the popup counts as dismissed.
// With TPM_RETURNCMD the id is returned (0 when dismissed) and nothing is
// posted; otherwise WM_COMMAND with the id (wParam low word) is posted to
// the owner when an item was chosen, and the result is TRUE (FALSE when
// dismissed). The owner must be a live window (ERROR_INVALID_WINDOW_HANDLE).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

}  // extern "C"

namespace winplat {

// Number of live menus, for leak checks in tests.
std::size_t LiveMenuCount();

}  // namespace winplat

#pragma GCC visibility pop

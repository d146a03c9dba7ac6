// The mouse cursor: the system cursors, and the cursor shown, reported to the desktop host.
#pragma once

#include <winplat/resource.h>
#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// System cursors for LoadCursorA with a null instance.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

// The system cursor `name` (IDC_ARROW, IDC_WAIT) when `instance` is null.
// Libraries carry no cursor resources here: any other request gives null
// with ERROR_RESOURCE_NAME_NOT_FOUND.
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

// Shows `cursor` (null: none) and returns the one shown before. The change
// reaches the desktop host as a notice (Host::CursorChanged), so a host can
// show that the program is busy. One cursor per process.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

}  // extern "C"

#pragma GCC visibility pop

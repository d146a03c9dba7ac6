// The window area's private tables: window slots with opaque handles, the class registry, the foreground window.
#pragma once

#include "window/window_record.h"

#include <memory>
#include <string>

namespace winplat {

// All calls need the dispatcher lock held.

// Stores a new record and gives it its handle (generation + slot, never a
// pointer). Null when the table is full.
Window* AllocateWindowLocked(std::unique_ptr<Window> window);

// Removes a record from every table (parent's children, its class's count,
// its queue's messages, timers and paint list, the foreground) and frees its
// slot, so the handle goes stale. What must be destroyed outside the lock
// (extension, surface) is moved into `keep`.
void FreeWindowLocked(Window& window, std::vector<std::shared_ptr<void>>& keep);

// Every live record, in creation order.
std::vector<Window*> AllWindowsLocked();

// Classes: found by name (case-insensitive) or MAKEINTATOM, for `instance`,
// or, failing that, any CS_GLOBALCLASS class.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance, bool include_global);

HWND& ForegroundWindowLocked();

// The window's top-left corner on the screen.
POINT ScreenOriginLocked(const Window& window);

// Walks up to the window that is not a child.
Window* TopLevelOfLocked(Window& window);

bool IsAtomName(LPCSTR name);

}  // namespace winplat

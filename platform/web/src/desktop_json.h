// The page's view of the desktop as JSON: windows with their controls and accessible names, tray icons, menus, boxes, help, documents.
#pragma once

#include "desktop_state.h"

#include <winplat/desktop.h>

#include <nlohmann/json.hpp>

#include <string>

namespace winplat::web {

// "0x..." for a handle, and back (nullopt for anything else).
std::string HandleText(const void* handle);
std::optional<HWND> ParseHandle(const std::string& text);

// A control's text as shown: "&&" is "&", a single "&" marks the access key.
std::string ShownText(const std::string& text);

// The name a user and a screen reader know a control by: its text, else
// the text beside it (a label left of it; above it, unless it is an image;
// right of an image), else its kind and id ("Icon 1025").
std::string AccessibleName(const WindowSnapshot& window, const ControlSnapshot& control);

nlohmann::json DesktopJson(std::uint64_t change, const std::vector<WindowSnapshot>& windows, const StateView& state);

}  // namespace winplat::web

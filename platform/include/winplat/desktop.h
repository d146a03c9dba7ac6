// What a desktop host sees of the process's windows: a thread-safe snapshot, a change counter, and user input posted to a window's thread.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

namespace winplat {

// A control as a user sees it. Read under the layer's own lock: taking a
// snapshot never calls a window procedure, so it works while the window's
// thread is blocked (in a message box, a menu).
enum class ControlKind {
  Other, Text, Icon, Bitmap, Frame, PushButton, DefaultButton, CheckBox, RadioButton, GroupBox, Edit, ComboBox,
  Trackbar
};

struct ControlSnapshot {
  HWND hwnd = nullptr;
  LONG_PTR id = 0;
  ControlKind kind = ControlKind::Other;
  std::string class_name;
  std::string text;
  RECT pixels{};  // in the top-level window's client area
  RECT units{};   // the same in dialog units (the layer's base units)
  bool visible = false;  // its own WS_VISIBLE
  bool enabled = false;
  DWORD style = 0;
  int check = 0;  // check boxes and radio buttons: BST_*
  std::vector<std::string> items;  // combo boxes
  int selection = -1;
  int min = 0;  // trackbars
  int max = 0;
  int position = 0;
  // Grows whenever the pixels under the control may have changed.
  std::uint64_t painted = 0;
};

struct WindowSnapshot {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::string title;
  std::string class_name;
  bool dialog = false;
  bool enabled = false;
  DWORD style = 0;
  RECT pixels{};  // on the screen
  SIZE client{};  // client area in pixels
  SIZE client_units{};  // and in dialog units
  LONG_PTR default_id = 0;  // dialogs: the default push button's id
  std::uint64_t painted = 0;  // grows whenever its pixels may have changed
  // The direct children, creation order; a child dialog (a property
  // sheet's page) gives its own controls in its place while it is shown,
  // placed in this window's client area, and none while it is hidden.
  std::vector<ControlSnapshot> controls;
};

// Every visible top-level window, in creation order.
std::vector<WindowSnapshot> SnapshotDesktop();

// Bumped on every change a user could see (a window shown, hidden, moved,
// renamed, enabled, destroyed or painted, a control's state). Never goes
// down.
std::uint64_t DesktopChangeCount();

// Called, on the changing thread and possibly with the layer's lock held,
// after each bump: it must return at once and call nothing of the layer
// (notify a condition variable). One listener per process; an empty function
// removes it.
void SetDesktopChangeListener(std::function<void()> listener);

// The pixels the layer's drawing model holds for a visible window or
// control (a top-level window's surface, cropped to the control), as PNG.
// Empty when the window is not visible or was never drawn.
std::vector<BYTE> DesktopWindowPng(HWND window);

// What a user does to a window, carried out by the window's own thread as
// it retrieves its messages (the controls' user-input calls: ClickButton,
// SelectComboItemByUser, ...).
enum class DesktopInputKind {
  Click,          // a button or check box
  Select,         // a combo box item: `value` is its index
  Track,          // a trackbar thumb dragged to `value` (TB_THUMBTRACK)
  TrackEnd,       // and let go there (TB_THUMBPOSITION, TB_ENDTRACK)
  Type,           // an edit control: `text` replaces what it holds, typed a key at a time
  DoubleClick,    // a left double click on a control; `control_key` with Ctrl held
  Escape,         // the Escape key in a dialog: IDCANCEL
  Close,          // the close box: WM_CLOSE
};

struct DesktopInput {
  DesktopInputKind kind = DesktopInputKind::Click;
  int value = 0;
  std::string text;
  bool control_key = false;
};

// Posts `input` for `window` (a control, or a top-level window for Escape
// and Close) to the thread that owns it. False, changing nothing, when the
// window is not a visible top-level window or a control of one, or when
// the input does not fit its kind.
bool PostDesktopInput(HWND window, const DesktopInput& input);

}  // namespace winplat

#pragma GCC visibility pop

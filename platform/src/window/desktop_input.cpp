// A desktop user's input from a host: checked against the snapshot's view, posted to the window's thread, carried out there.
#include "msg/queue.h"
#include "window/control_state.h"
#include "window/window_table.h"

#include <winplat/controls.h>
#include <winplat/desktop.h>
#include <winplat/dialog.h>
#include <winplat/window.h>

namespace winplat {

namespace {

constexpr WPARAM kMouseLeftButton = 0x0001;  // MK_LBUTTON
constexpr WPARAM kMouseControlKey = 0x0008;  // MK_CONTROL
constexpr WPARAM kSysCommandClose = 0xF060;  // SC_CLOSE

struct InputTask {
  DesktopInput input;
};

bool Fits(const Window& window, const DesktopInput& input) {
  const bool top_level = window.parent == nullptr;
  const ControlMirror& m = window.mirror;
  switch (input.kind) {
    case DesktopInputKind::Click:
      return !top_level && (m.kind == ControlKind::PushButton || m.kind == ControlKind::DefaultButton ||
                            m.kind == ControlKind::CheckBox || m.kind == ControlKind::RadioButton);
    case DesktopInputKind::Select:
      return !top_level && m.kind == ControlKind::ComboBox && input.value >= 0 &&
             input.value < static_cast<int>(m.items.size());
    case DesktopInputKind::Track:
    case DesktopInputKind::TrackEnd:
      return !top_level && m.kind == ControlKind::Trackbar;
    case DesktopInputKind::Type:
      return !top_level && m.kind == ControlKind::Edit && (window.style & ES_READONLY) == 0;
    case DesktopInputKind::DoubleClick:
      return !top_level;
    case DesktopInputKind::Escape:
    case DesktopInputKind::Close:
      return top_level;
  }
  return false;
}

// The window reaches the user only when it and every ancestor are shown
// and enabled.
bool ReachableLocked(const Window* window) {
  for (const Window* w = window; w != nullptr; w = FindWindowLocked(w->parent)) {
    if (w->state != WindowState::Alive || (w->style & WS_VISIBLE) == 0 || (w->style & WS_DISABLED) != 0) return false;
    if (w->parent == nullptr) return true;
  }
  return false;
}

void DoubleClick(HWND control, bool control_key) {
  const WPARAM keys = kMouseLeftButton | (control_key ? kMouseControlKey : 0);
  HWND parent = GetParent(control);
  RECT rect{};
  GetWindowRect(control, &rect);
  POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  // Statics let the mouse through to their parent, as they do on the
  // desktop; other controls take it themselves.
  char class_name[16] = {};
  GetClassNameA(control, class_name, sizeof class_name);
  HWND target = std::string(class_name) == "STATIC" && parent ? parent : control;
  ScreenToClient(target, &centre);
  const LPARAM where = static_cast<LPARAM>(MAKELONG(static_cast<WORD>(centre.x), static_cast<WORD>(centre.y)));
  SendMessageA(target, WM_LBUTTONDBLCLK, keys, where);
}

void Run(HWND window, const DesktopInput& input) {
  switch (input.kind) {
    case DesktopInputKind::Click: ClickButton(window); break;
    case DesktopInputKind::Select: SelectComboItemByUser(window, input.value); break;
    case DesktopInputKind::Track: controls::DragTrackbarByUser(window, input.value, controls::TrackPhase::Drag); break;
    case DesktopInputKind::TrackEnd:
      controls::DragTrackbarByUser(window, input.value, controls::TrackPhase::Release);
      break;
    case DesktopInputKind::Type: {
      // Erased a key at a time, then typed: the control's own checks apply.
      const int length = GetWindowTextLengthA(window);
      TypeIntoEdit(window, std::string(static_cast<std::size_t>(length), '\b') + input.text);
      break;
    }
    case DesktopInputKind::DoubleClick: DoubleClick(window, input.control_key); break;
    case DesktopInputKind::Escape: {
      HWND cancel = FindChildById(window, IDCANCEL);
      SendMessageA(window, WM_COMMAND, controls::CommandWParam(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      break;
    }
    case DesktopInputKind::Close: SendMessageA(window, WM_SYSCOMMAND, kSysCommandClose, 0); break;
  }
}

}  // namespace

bool PostDesktopInput(HWND window, const DesktopInput& input) {
  {
    DispatcherLock lock = LockDispatcher();
    const Window* record = FindWindowLocked(window);
    if (record == nullptr || !ReachableLocked(record) || !Fits(*record, input)) return false;
  }
  auto task = std::make_shared<InputTask>(InputTask{input});
  const LPARAM tag = reinterpret_cast<LPARAM>(task.get());
  return PostHeldMessage(window, kDesktopInputMessage, 0, tag, std::move(task)) != FALSE;
}

bool RunDesktopInput(const MSG& msg, const std::shared_ptr<void>& hold) {
  // Only a message that PostDesktopInput made carries its own task as hold.
  if (msg.message != kDesktopInputMessage || !hold || reinterpret_cast<LPARAM>(hold.get()) != msg.lParam) return false;
  const auto* task = static_cast<const InputTask*>(hold.get());
  Run(msg.hwnd, task->input);
  return true;
}

}  // namespace winplat

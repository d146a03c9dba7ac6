// The per-window state of each control class, kept as the window's extension, and the class registration.
#pragma once

#include "window/control_models.h"
#include "window/window_record.h"

#include <winplat/types.h>

namespace winplat::controls {

enum class StaticKind { Text, Icon, Bitmap, Frame };

struct StaticState : WindowExtension {
  StaticKind kind = StaticKind::Text;
  HICON icon = nullptr;
  HBITMAP bitmap = nullptr;
};

struct ButtonState : WindowExtension {
  explicit ButtonState(ButtonKind kind) : model(kind) {}
  ButtonModel model;
};

struct EditState : WindowExtension {
  explicit EditState(EditInput input) : model(input) {}
  EditModel model;
};

struct ComboState : WindowExtension {
  explicit ComboState(ListOrder order) : model(order) {}
  ComboModel model;
};

struct TrackbarState : WindowExtension {
  TrackbarModel model;
};

// Registers "STATIC", "BUTTON", "EDIT", "COMBOBOX" and the trackbar class
// as global classes, once per process; later calls do nothing. Called by
// everything that builds controls (dialogs, InitCommonControls).
void EnsureControlClasses();

// wParam of a WM_COMMAND notification.
inline WPARAM CommandWParam(LONG_PTR id, WORD code) {
  return static_cast<WPARAM>(MAKELONG(static_cast<WORD>(id & 0xFFFF), code));
}

// Sends a WM_COMMAND notification with `code` from `control` to its parent.
void NotifyParent(HWND control, WORD code);

// Copies what the control's model shows into its record for the desktop
// snapshot (StoreControlMirror). The control's own thread only.
void MirrorControl(HWND window);

// A user's drag of a trackbar's thumb to `position`: the thumb moves and
// the parent hears TB_THUMBTRACK, then on release TB_THUMBPOSITION and
// TB_ENDTRACK. The calling thread must own the trackbar, which must be
// enabled and shown.
enum class TrackPhase { Drag, Release, DragAndRelease };
bool DragTrackbarByUser(HWND trackbar, int position, TrackPhase phase);

// Drawing of each kind into its own window (control_paint.cpp), called
// between BeginPaint and EndPaint with the control's DC.
void PaintStatic(HWND window, HDC dc, const StaticState& state);
void PaintButton(HWND window, HDC dc, const ButtonState& state);
void PaintEdit(HWND window, HDC dc, const EditState& state);
void PaintCombo(HWND window, HDC dc, const ComboState& state);
void PaintTrackbar(HWND window, HDC dc, const TrackbarState& state);

}  // namespace winplat::controls

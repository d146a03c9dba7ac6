// Dialogs built from templates: modeless and modal dialogs, the dialog procedure rules and dialog item calls.
#pragma once

#include <winplat/controls.h>
#include <winplat/msg.h>
#include <winplat/shell.h>
#include <winplat/resource.h>
#include <winplat/types.h>
#include <winplat/window.h>

#include <functional>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

using INT_PTR = std::intptr_t;

// A dialog procedure returns TRUE when it handled the message. For most
// messages the dialog then answers with the value the procedure stored at
// DWLP_MSGRESULT; for WM_INITDIALOG and the WM_CTLCOLOR* messages the
// procedure's own return value is the answer. FALSE lets the dialog's
// default treatment run: WM_CLOSE becomes WM_COMMAND IDCANCEL, the
// background is filled with the button face, everything else goes to
// DefWindowProcA. The procedure never sees WM_NCCREATE or WM_CREATE: it is
// attached after the dialog window exists, and WM_INITDIALOG is its first
// message.
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

// A template as LockResource returns it for RT_DIALOG: the bytes of the
// layout in winplat/resource.h (kDialogTemplateMagic first). Opaque here.
struct DLGTEMPLATE;
using LPCDLGTEMPLATEA = const DLGTEMPLATE*;

// Dialog styles. Templates without WS_VISIBLE create the dialog hidden.
inline constexpr DWORD DS_ABSALIGN = 0x0001;
inline constexpr DWORD DS_SYSMODAL = 0x0002;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_NOIDLEMSG = 0x0100;
inline constexpr DWORD DS_SETFOREGROUND = 0x0200;
inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_NOFAILCREATE = 0x0010;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;

// The dialog window's extra bytes, pointer-sized slots on this platform.
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
inline constexpr int DWL_MSGRESULT = DWLP_MSGRESULT;
inline constexpr int DWL_DLGPROC = DWLP_DLGPROC;
inline constexpr int DWL_USER = DWLP_USER;

// The dialog class: "#32770", as the original names it.
inline constexpr char WC_DIALOGA[] = "#32770";

// The default push button messages.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;

// Creates a modeless dialog on the calling thread: the dialog window (class
// "#32770", owned by `owner`, hidden unless the template says WS_VISIBLE),
// then each control as a child window with its id, text, style and its
// rectangle converted from dialog units to pixels (winplat::
// DialogUnitsToPixelsX/Y), in template order. Icon and bitmap statics load
// their image from `instance`. Then WM_INITDIALOG (wParam: the first control
// with WS_TABSTOP, lParam: `param`) goes to the procedure. Returns the
// dialog, or null: ERROR_INVALID_PARAMETER for a null template or bytes that
// do not parse (a null procedure leaves every message to the defaults), ERROR_INVALID_WINDOW_HANDLE for a bad owner,
// the window core's error when a window cannot be made (a control that
// cannot be made fails the whole dialog unless DS_NOFAILCREATE), and
// ERROR_SUCCESS left when the procedure destroyed the dialog during
// WM_INITDIALOG. The dialog's window rectangle is its client area (windows
// have no frame here), at the template's x, y in pixels on the screen,
// centred on the screen with DS_CENTER.
HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner,
                                DLGPROC proc, LPARAM param);

// The same with the template found as RT_DIALOG `name` in `instance`.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);

// Modal dialogs: creates the dialog as above, disables the owner, shows the
// dialog and runs a message loop on the calling thread until EndDialog is
// called for it; then re-enables the owner, destroys the dialog and returns
// the EndDialog result. Once the dialog is shown and before the loop
// starts, the modal hook (below) is called so that a test can act on it.
// A WM_QUIT ends the loop, is posted again for the outer loop, and gives 0.
// -1 when the dialog cannot be created (last error as above).
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner,
                                DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);

// Ends a modal dialog with `result`: hides it at once; its loop returns
// after the current message. For a modeless dialog it only hides it.
// FALSE with ERROR_INVALID_WINDOW_HANDLE for anything but a dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);

// The control `id` of a dialog (any window's child with that id). Null with
// ERROR_CONTROL_ID_NOT_FOUND when there is none, ERROR_INVALID_WINDOW_HANDLE
// for a bad window.
HWND GetDlgItem(HWND dialog, int id);
// The id of a child window; 0 for a window that is not a child
// (ERROR_INVALID_WINDOW_HANDLE for a bad one).
int GetDlgCtrlID(HWND window);

// The item calls act on GetDlgItem(dialog, id) and fail as it does.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);

// Writes the number as "%d" (signed) or "%u".
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
// Reads the item's text as a decimal number: leading and trailing blanks
// are skipped; a sign ('-' or '+') is taken only when `is_signed`; at least
// one digit and nothing else must be there, and the value must fit (INT for
// signed, UINT otherwise). On success *translated (when given) is TRUE and
// the value is returned; otherwise FALSE and 0.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);

BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// The child of `parent` whose rectangle holds `point` (parent client
// coordinates), hidden and disabled children included; the parent itself
// when no child does but the point is inside the parent; null outside.
HWND ChildWindowFromPoint(HWND parent, POINT point);

// Dialog units to pixels with the layer's fixed font metric; the dialog
// must be a dialog (ERROR_INVALID_WINDOW_HANDLE otherwise).
BOOL MapDialogRect(HWND dialog, LPRECT rect);

}  // extern "C"

namespace winplat {

// Builds a dialog from a parsed template: as CreateDialogIndirectParamA.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner,
                              DLGPROC proc, LPARAM param);

// Invalidates the window and all its descendants and paints them at once,
// parents first, so the window's pixels show everything (tests, snapshots).
bool PaintWindowTree(HWND window);

// Installs a hook that every modal dialog calls, on its own thread, once it
// is shown and before its loop runs (a test clicks or inspects it there, or
// posts messages for the loop to deliver). Process-wide; the previous hook
// comes back when the object goes. Hooks may nest but not overlap threads.
class ScopedModalDialogHook {
 public:
  explicit ScopedModalDialogHook(std::function<void(HWND)> hook);
  ~ScopedModalDialogHook();
  ScopedModalDialogHook(const ScopedModalDialogHook&) = delete;
  ScopedModalDialogHook& operator=(const ScopedModalDialogHook&) = delete;

 private:
  std::function<void(HWND)> m_previous;
};

}  // namespace winplat

#pragma GCC visibility pop

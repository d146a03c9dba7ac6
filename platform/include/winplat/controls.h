// Dialog controls: their styles, messages and notifications, and the C++ calls that act as the user.
#pragma once

#include <winplat/types.h>

#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

// The control classes, created as child windows of a dialog (or of any
// window): "STATIC", "BUTTON", "EDIT", "COMBOBOX" and "msctls_trackbar32".
// They are global classes (found whatever module handle a caller gives),
// registered once per process by the first dialog made or by
// InitCommonControls; CreateWindowExA of one before that fails with
// ERROR_CLASS_DOES_NOT_EXIST. Each keeps its state with its window and
// answers the messages below on the window's thread.
// Notifications go to the parent as WM_COMMAND (wParam: id in the low word,
// code in the high word; lParam: the control) or, from the trackbar, as
// WM_HSCROLL / WM_VSCROLL; they are sent, not posted.

inline constexpr char TRACKBAR_CLASSA[] = "msctls_trackbar32";

// Static styles (the low five bits are the kind).
inline constexpr DWORD SS_LEFT = 0x0000;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_BLACKRECT = 0x0004;
inline constexpr DWORD SS_SIMPLE = 0x000B;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0x000C;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
inline constexpr DWORD SS_REALSIZEIMAGE = 0x0800;
inline constexpr DWORD SS_SUNKEN = 0x1000;

// Static messages. STM_SETICON / STM_SETIMAGE return the previous image
// (null when none or of the other kind); the static does not own images
// set this way. An icon or bitmap named in a dialog template is loaded
// from the dialog's module and sizes the static to the image.
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;

// Button styles (the low four bits are the kind).
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_TYPEMASK = 0x000F;

// Button messages and states. BM_CLICK acts as a click by the user: an
// enabled push button notifies BN_CLICKED, an auto check box toggles first
// (unchecked -> checked -> unchecked; the three-state kind runs through
// indeterminate); group boxes and disabled buttons do nothing.
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WPARAM BST_INDETERMINATE = 2;
inline constexpr WORD BN_CLICKED = 0;

// Edit styles and messages. The limit and ES_NUMBER govern what the user
// types (WM_CHAR); WM_SETTEXT stores any text, as the original does.
inline constexpr DWORD ES_LEFT = 0x0000;
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_UPPERCASE = 0x0008;
inline constexpr DWORD ES_LOWERCASE = 0x0010;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// Combo box styles, messages and notifications. Only the drop-down list
// kind is modelled: no edit field, the window text is the selected item's.
// Searches ignore letter case; a start index of -1 searches from the top,
// any other starts after that item and wraps around.
inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SELECTSTRING = 0x014D;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LRESULT CB_OKAY = 0;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;

// Trackbar styles, messages and scroll codes. The range starts as 0..100,
// the line size 1, the page size a fifth of the range. Positions set by
// message are clamped to the range and notify nothing; a move by the user
// sends WM_HSCROLL (WM_VSCROLL with TBS_VERT) to the parent with the code
// in the low word of wParam, the position in the high word for
// TB_THUMBTRACK and TB_THUMBPOSITION, and the trackbar as lParam.
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_TOP = 0x0004;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;
inline constexpr DWORD TBS_ENABLESELRANGE = 0x0020;
inline constexpr UINT TBM_GETPOS = 0x0400;
inline constexpr UINT TBM_GETRANGEMIN = 0x0401;
inline constexpr UINT TBM_GETRANGEMAX = 0x0402;
inline constexpr UINT TBM_SETPOS = 0x0405;
inline constexpr UINT TBM_SETRANGE = 0x0406;
inline constexpr UINT TBM_SETRANGEMIN = 0x0407;
inline constexpr UINT TBM_SETRANGEMAX = 0x0408;
inline constexpr UINT TBM_SETTICFREQ = 0x0414;
inline constexpr UINT TBM_SETPAGESIZE = 0x0415;
inline constexpr UINT TBM_GETPAGESIZE = 0x0416;
inline constexpr UINT TBM_SETLINESIZE = 0x0417;
inline constexpr UINT TBM_GETLINESIZE = 0x0418;
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// Registers the control classes (the trackbar lives in the common controls
// library on the original, whose callers make this call first).
extern "C" void InitCommonControls();

namespace winplat {

// The user's hand, for tests and hosts. Each acts only on an enabled,
// visible control of the calling thread and returns false (with the last
// error) otherwise: ERROR_INVALID_WINDOW_HANDLE for a bad window,
// ERROR_INVALID_PARAMETER for a control of another class or a disabled or
// hidden one (the user cannot reach those).

// A mouse click on a button (BM_CLICK).
bool ClickButton(HWND button);

// Drags the trackbar's thumb to `position` (clamped to the range) and lets
// go: WM_HSCROLL with TB_THUMBTRACK, TB_THUMBPOSITION and TB_ENDTRACK.
bool SetTrackbarByUser(HWND trackbar, int position);

// Picks item `index` of a drop-down list: selects it and notifies
// CBN_SELCHANGE. An index out of range selects nothing and fails.
bool SelectComboItemByUser(HWND combo, int index);

// Types `text` into an edit control character by character (WM_CHAR).
// Characters the control refuses (non-digits with ES_NUMBER, anything past
// the limit) are dropped, as the original beeps and drops them. Returns the
// number of characters taken in `accepted` when given.
bool TypeIntoEdit(HWND edit, const std::string& text, int* accepted = nullptr);

}  // namespace winplat

#pragma GCC visibility pop

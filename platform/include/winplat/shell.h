// The desktop's services as the callers use them: message boxes, the tray icon and help requests.
#pragma once

#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// MessageBoxA type bits: buttons in bits 0-3, icon in 4-7, default button in
// 8-11, modality in 12-13, further flags above.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFBUTTON4 = 0x00000300;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_MODEMASK = 0x00003000;
inline constexpr UINT MB_HELP = 0x00004000;
inline constexpr UINT MB_NOFOCUS = 0x00008000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_DEFAULT_DESKTOP_ONLY = 0x00020000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr UINT MB_RIGHT = 0x00080000;

// Results of MessageBoxA (and dialog button ids).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows a message box through the desktop host and returns the button the
// host chose (IDOK, ...). A null caption reads "Error", as the original's;
// a null text is empty. 0 with ERROR_INVALID_PARAMETER for a button code
// above MB_RETRYCANCEL. Blocks the calling thread while the host answers.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// The tray icon.
inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;
inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;

struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
};
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

// The record's size on the original 32-bit platform. Callers set cbSize to
// it; this layer accepts it or anything larger.
inline constexpr DWORD NOTIFYICONDATAA_V1_SIZE = 88;

// Adds, changes or removes the icon (hWnd, uID). The fields named by uFlags
// are taken (the tip up to 63 chars, terminated or not); NIM_ADD of an icon
// that is up, or NIM_MODIFY / NIM_DELETE of one that is not, fails, as does
// a window that is not valid or a cbSize below NOTIFYICONDATAA_V1_SIZE
// (ERROR_INVALID_PARAMETER). Otherwise the host decides the result; an icon
// the host refused is not up. Clicks on the icon reach the window as its
// uCallbackMessage with wParam uID and lParam the mouse message.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);

// Help requests.
inline constexpr UINT HELP_CONTEXT = 0x0001;
inline constexpr UINT HELP_QUIT = 0x0002;
inline constexpr UINT HELP_INDEX = 0x0003;
inline constexpr UINT HELP_CONTENTS = 0x0003;
inline constexpr UINT HELP_HELPONHELP = 0x0004;
inline constexpr UINT HELP_SETINDEX = 0x0005;
inline constexpr UINT HELP_SETCONTENTS = 0x0005;
inline constexpr UINT HELP_CONTEXTPOPUP = 0x0008;
inline constexpr UINT HELP_FORCEFILE = 0x0009;
inline constexpr UINT HELP_FINDER = 0x000B;
inline constexpr UINT HELP_KEY = 0x0101;

// Passes the request to the desktop host and returns its answer.
BOOL WinHelpA(HWND window, LPCSTR help_file, UINT command, DWORD_PTR data);

}  // extern "C"

#pragma GCC visibility pop

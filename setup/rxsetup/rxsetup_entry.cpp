// RXSETUP's exports: DEVICECLASSINSTALL, the port prompt's PORTPROMPTPROC, and the library's start and exit.
#include "rxsetup_state.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/module.h>

#include <cstring>

RxsetupState g_rxsetup;

INT_PTR PromptForPort(HWND owner, char* port) {
  DLGPROC proc = reinterpret_cast<DLGPROC>(MakeProcInstance(reinterpret_cast<FARPROC>(&PORTPROMPTPROC), g_rxsetup.instance));
  const INT_PTR result = DialogBoxParamA(g_rxsetup.instance, MAKEINTRESOURCEA(kPortPromptDialog), owner, proc,
                                         reinterpret_cast<LPARAM>(port));
  FreeProcInstance(reinterpret_cast<FARPROC>(proc));
  return result;
}

extern "C" {

RETERR DEVICECLASSINSTALL(WORD request, DEVICE_INFO* record) {
  if (request == SETUP_REQ_INSTALL_DEVICE) return InstallReceiver(record);
  return SETUP_ERR_DO_DEFAULT;
}

INT_PTR PORTPROMPTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      HWND list = GetDlgItem(dialog, kPortPromptList);
      FillPortList(list);
      SelectPort(list, reinterpret_cast<const char*>(lparam));
      CenterWindow(dialog);
      return 0;
    }
    case WM_COMMAND: {
      const WORD id = static_cast<WORD>(wparam & 0xFFFF);
      if (id != IDOK && id != IDCANCEL) return 0;
      // Cancel, the close box and Escape take the selected port too.
      auto* port = reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
      HWND list = GetDlgItem(dialog, kPortPromptList);
      const LRESULT selection = SendMessageA(list, CB_GETCURSEL, 0, 0);
      if (port != nullptr && selection != CB_ERR &&
          SendMessageA(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0) < static_cast<LRESULT>(sizeof g_rxsetup.settings.port)) {
        SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(selection), reinterpret_cast<LPARAM>(port));
      }
      EndDialog(dialog, id == IDOK ? 1 : 0);
      return 1;
    }
    default:
      return 0;
  }
}

int WEP(int /*exit_type*/) { return 1; }

BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::memset(&g_rxsetup, 0, sizeof g_rxsetup);
    g_rxsetup.instance = module;
  } else if (reason == DLL_PROCESS_DETACH) {
    WEP(0);
  }
  return TRUE;
}

}  // extern "C"

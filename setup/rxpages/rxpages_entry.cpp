// RXPAGES's exports: ENUMPROPPAGES, the page's PORTSETTINGSDLGPROC, and the library's start and exit.
#include "port_page.h"

#include <winplat/dialog.h>
#include <winplat/module.h>
#include <winplat/msg.h>

#include <cstring>

RxpagesState g_rxpages;

extern "C" {

BOOL ENUMPROPPAGES(DEVICE_INFO* record, LPFNADDPROPSHEETPAGE add_page, LPARAM add_param) {
  PROPSHEETPAGEA page{};
  page.dwSize = PROPSHEETPAGE_RECORD_SIZE;
  page.dwFlags = PSP_USETITLE;
  page.hInstance = g_rxpages.instance;
  page.pszTemplate = MAKEINTRESOURCEA(kPortPageDialog);
  page.pszTitle = "Port Settings";
  page.pfnDlgProc = &PORTSETTINGSDLGPROC;
  page.lParam = record != nullptr ? static_cast<LPARAM>(record->dnDevnode) : 0;
  HPROPSHEETPAGE created = CreatePropertySheetPageA(&page);
  if (created == nullptr) return TRUE;
  if (add_page == nullptr || !add_page(created, add_param)) DestroyPropertySheetPage(created);
  return TRUE;
}

INT_PTR PORTSETTINGSDLGPROC(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      InitPortPage(page, lparam);
      return 1;
    case WM_NOTIFY:
      return OnPageNotify(page, reinterpret_cast<const NMHDR*>(lparam));
    case WM_COMMAND:
      if ((wparam & 0xFFFF) == kTestPortButton) OnTestPort(page);
      return 0;
    case WM_DESTROY:
      UnloadProbe(&g_rxpages.probe);
      return 0;
    default:
      return 0;
  }
}

int WEP(int /*exit_type*/) { return 1; }

BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::memset(&g_rxpages, 0, sizeof g_rxpages);
    g_rxpages.instance = module;
  }
  return TRUE;
}

}  // extern "C"

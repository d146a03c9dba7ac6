// The Port Settings page's module data and internal routines.
#pragma once

#include "support.h"

#include <winplat/propsheet.h>
#include <winplat/types.h>

inline constexpr int kPortPageDialog = 101;
inline constexpr int kPortList = 1001;
inline constexpr int kSuspendBox = 1002;
inline constexpr int kLowPowerBox = 1003;
inline constexpr int kTestPortButton = 1004;
inline constexpr int kNoPortText = 1005;
inline constexpr int kPagePathSize = 260;
inline constexpr DWORD kTestTextSize = 1024;

struct RxpagesState {
  HINSTANCE instance;
  // What the page showed when it opened; the suspend flag follows each confirmed change.
  PortSettings saved;
  ProbeHandle probe;
  char device_module[kPagePathSize];
};
extern RxpagesState g_rxpages;

enum class Exchange { ToControls, ToRecord };

BOOL InitPortPage(HWND page, LPARAM page_record);
LRESULT OnPageNotify(HWND page, const NMHDR* header);
int OnTestPort(HWND page);
void ExchangePortControls(HWND page, PortSettings* settings, Exchange direction);

// The library's exports; everything else in it is hidden.
#pragma GCC visibility push(default)
extern "C" {
BOOL ENUMPROPPAGES(DEVICE_INFO* record, LPFNADDPROPSHEETPAGE add_page, LPARAM add_param);
INT_PTR PORTSETTINGSDLGPROC(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
int WEP(int exit_type);
}
#pragma GCC visibility pop

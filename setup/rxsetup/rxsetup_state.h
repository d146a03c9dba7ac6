// The device installer's module data and internal routines.
#pragma once

#include "support.h"

#include <winplat/dialog.h>
#include <winplat/setup.h>
#include <winplat/types.h>

inline constexpr int kRxPathSize = 260;
inline constexpr DWORD kRxFailureTextSize = 1024;
inline constexpr int kRxParentIdSize = 256;
inline constexpr int kPortPromptDialog = 101;
inline constexpr int kPortPromptList = 1000;

// Zeroed when the library loads and kept while setup keeps it loaded.
struct RxsetupState {
  HINSTANCE instance;
  // The suspend flag is set to 1 before every write; low power stays 0.
  PortSettings settings;
  char device_module[kRxPathSize];
  char inf_directory[kRxPathSize];
  char inf_path[kRxPathSize];
  char failure_text[kRxFailureTextSize];
  char parent_id[kRxParentIdSize];
  ProbeHandle probe;
};
extern RxsetupState g_rxsetup;

RETERR InstallReceiver(DEVICE_INFO* record);
int GetInfDirectory(const DEVICE_INFO* record);
RETERR InstallAsOtherDevice(const DEVICE_INFO* record);
RETERR CreateRootDevice(const DEVICE_INFO* record, DEVNODE* new_node);
void ParentIdFromSubkey(const char* subkey, char* parent_id, int size);
int ReadParentPortName(const char* parent_id, char* port, DWORD port_size);
int FindPortByDetection(const DEVICE_INFO* record);
INT_PTR PromptForPort(HWND owner, char* port);

// The library's exports; everything else in it is hidden.
#pragma GCC visibility push(default)
extern "C" {
RETERR DEVICECLASSINSTALL(WORD request, DEVICE_INFO* record);
INT_PTR PORTPROMPTPROC(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
int WEP(int exit_type);
}
#pragma GCC visibility pop

// The machine as the installers see it: root-enumerated "Wireless" devices and the COM ports that exist.
#include "support.h"

#include <winplat/comm.h>
#include <winplat/controls.h>
#include <winplat/msg.h>
#include <winplat/window.h>

#include <cstdio>
#include <strings.h>

namespace {

constexpr UINT kQueueSize = 128;

// The open results that say the port is not there at all; every other
// result, a port held by someone else (IE_OPEN) among them, counts.
bool PortIsMissing(int result) {
  return result == IE_BADID || result == IE_MEMORY || result == IE_DEFAULT || result == IE_BYTESIZE ||
         result == IE_BAUDRATE;
}

}  // namespace

int FindWirelessDevice(LPCSTR description) {
  DEVICE_INFO* list = nullptr;
  if (SetupGetClassDevices(&list, "Wireless", "Root", GetForegroundWindow(), SETUP_LIST_INSTALLED) != SETUP_OK ||
      list == nullptr) {
    return 0;
  }
  int found = 0;
  for (const DEVICE_INFO* d = list; d != nullptr && !found; d = d->lpNextDi) {
    if (description != nullptr && strcasecmp(d->szDescription, description) == 0) found = 1;
  }
  SetupDestroyDeviceList(list);
  return found;
}

int FillPortList(HWND combo) {
  if (combo != nullptr) SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  int count = 0;
  for (int n = 1; n <= 9; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", n);
    const int id = OpenComm(name, kQueueSize, kQueueSize);
    if (PortIsMissing(id)) continue;
    if (id >= 0) CloseComm(id);
    ++count;
    if (combo != nullptr) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  return count;
}

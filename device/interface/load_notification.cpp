// The device module's load notification: attaches and detaches its process-wide state.
#include "core/module_state.h"

#include <winplat/module.h>

using namespace recvdev;

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return module_state::Attach(module) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      module_state::Detach();
      return TRUE;
    default:
      return TRUE;
  }
}

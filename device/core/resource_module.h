// The module whose resources the user interface loads: the device module, known from its load notification.
#pragma once

#include <winplat/types.h>

namespace recvdev {

// Set by the device module's load notification (and by tests) before any
// dialog, string, icon or menu is loaded. Null until then: callers must not
// pass a null module to the resource calls, which would search the running
// program instead (DialogBase refuses to). Any thread may read it.
void SetResourceModule(HINSTANCE module);
HINSTANCE ResourceModule();

}  // namespace recvdev

// The device module's process-wide state: its instance handle, its shared block and the open-context count.
#pragma once

#include "core/shared_block.h"

#include <winplat/types.h>

#include <string>

namespace recvdev {

// One per process. The load notification attaches it; a library that the
// dynamic linker loaded (a program linked with it) gets no notification
// until something calls LoadLibraryA on it, so every export attaches it on
// first use instead. Attach and detach take the state's lock; the readers
// below do not, and are meant for after a successful attach.
namespace module_state {

// Keeps `module` as the instance (and the resource module), loads text 0 and
// maps "<text 0>filemap". False when the text or the block is missing; the
// instance is kept either way.
bool Attach(HINSTANCE module);
// Unmaps the block. The instance stays known for the resources.
void Detach();
// Attaches with the library's own handle unless attached already. False
// when the attach fails.
bool EnsureAttached();

HINSTANCE Instance();
// Text 0 ("recvdev"); empty before an attach.
std::string BaseName();
SharedBlock& Block();

// Contexts created and not yet deleted (the exports keep it).
int& OpenContextCount();

}  // namespace module_state

}  // namespace recvdev

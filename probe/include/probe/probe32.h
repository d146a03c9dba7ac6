// PROBE32's export: loads the named device module, runs its detection and unloads it again.
#pragma once

#include <winplat/types.h>

extern "C" {

// TRUE when `module` loaded and exports DetectDevice and
// GetDeviceErrorString, so a detection ran on `port`: *code is then 0 (the
// receiver is there; `text` untouched) or the detection's code with its
// text in `text` (`text_size` characters, terminator included). FALSE when
// the module cannot be loaded or lacks either export: nothing is written.
// The module is unloaded before the call returns.
BOOL WINAPI DetectDevice32(LPCSTR module, LPCSTR port, LPSTR text, DWORD text_size, LPDWORD code);

using DETECTDEVICE32PROC = BOOL(WINAPI*)(LPCSTR module, LPCSTR port, LPSTR text, DWORD text_size, LPDWORD code);

}  // extern "C"

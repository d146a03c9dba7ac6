// PROBE16's exports: the detection call of setup code and the library's entry points.
#pragma once

#include <winplat/types.h>

extern "C" {

// Runs the device module's detection on a port through PROBE32: `module`
// the device module's file name ("recvdev.dll"), `port` ("COM1"), `text`
// and `text_size` the failure text's buffer, `code` where the detection
// code goes. FALSE at once, touching nothing, for a null pointer or a size
// of 0; otherwise DetectDevice32's result. Exported as DETECTDEVICE16 and,
// for callers that look it up that way, DetectDevice16.
BOOL WINAPI DETECTDEVICE16(LPCSTR module, LPCSTR port, LPSTR text, DWORD text_size, LPDWORD code);
BOOL WINAPI DetectDevice16(LPCSTR module, LPCSTR port, LPSTR text, DWORD text_size, LPDWORD code);

// The type a caller gives GetProcAddress(probe16, "DetectDevice16").
using DETECTDEVICE16PROC = BOOL(WINAPI*)(LPCSTR module, LPCSTR port, LPSTR text, DWORD text_size, LPDWORD code);

// The library entry point: connects to PROBE32 ("PROBE32.DLL") on attach
// and disconnects on detach; FALSE (the load fails) when PROBE32 cannot be
// connected.
BOOL WINAPI DLLENTRYPOINT(DWORD reason, HINSTANCE instance, WORD data_segment, WORD heap_size, DWORD reserved1,
                          WORD reserved2);

// The library exit routine: 1.
int WINAPI WEP(int exit_type);

}  // extern "C"

// Libraries loaded by their original file names, exported symbols, load notifications and
// module file names.
#pragma once

#include <winplat/types.h>

#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// Entry-point reasons. A library may export
//   extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
// LoadLibraryA calls it with DLL_PROCESS_ATTACH when the library's load
// count goes from 0 to 1, FreeLibrary with DLL_PROCESS_DETACH when it goes
// back to 0. Thread notifications are not delivered. The entry point runs
// under the loader lock, on the caller's thread; it may load strings and
// other resources of its own module and may load further libraries.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

using FARPROC = void (*)();

// The entry point a library may define; declared here so that a library that
// defines it exports it whatever its default visibility.
BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

// Module handles are never 32 or less (callers written for the original
// take such a handle as a failed load); a failed load gives null.
//
// Loads a library by its original file name. The name maps to a file, case
// insensitively: "RecvDev.DLL" and "recvdev" become "librecvdev.so", a name
// ending in ".so" is taken as it is. The file is looked for, in order, in the
// running program's directory, in its ../lib, and in each directory of the
// colon-separated list in the environment variable WINPLAT_LIBRARY_PATH.
// Names with a directory part ('/' or '\\') are refused: only these places
// are searched. Each call adds one reference; the first runs the entry point.
// Errors: ERROR_MOD_NOT_FOUND (no such library, or a name with a directory
// part), ERROR_BAD_FORMAT (the file is not a loadable library),
// ERROR_DLL_INIT_FAILED (the entry point returned FALSE: the entry point is
// then called with DLL_PROCESS_DETACH and the library unloaded).
HMODULE LoadLibraryA(LPCSTR name);

// Drops one reference; the last runs the entry point with DLL_PROCESS_DETACH
// and unloads the library. The running program and libraries it was linked
// with are never unloaded (FreeLibrary succeeds and does nothing for them).
// A stale or unknown handle fails with ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE module);

// A symbol exported by the library itself (not one of its dependencies'), by
// name; ordinals are not supported. ERROR_PROC_NOT_FOUND when missing,
// ERROR_INVALID_HANDLE for an unknown module.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Null: the running program. A name (mapped as for LoadLibraryA): a library
// already loaded into the process, by LoadLibraryA or at start-up; no
// reference is added. ERROR_MOD_NOT_FOUND when none is loaded.
HMODULE GetModuleHandleA(LPCSTR name);

// The full path of the module's file (null: the running program). Copies at
// most size - 1 chars and a terminator and returns the number copied; when
// the path does not fit it is cut, the result is `size` and the last error
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an unknown module.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// Process-wide error mode; returns the previous one. The layer never shows
// error boxes of its own, so the mode is only kept and reported.
inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);

// Procedure instances: a library's procedures are called directly here, so
// MakeProcInstance returns `proc` itself and FreeProcInstance does nothing.
FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance);
void FreeProcInstance(FARPROC proc);

}  // extern "C"

namespace winplat {

// The module whose image contains `address` (code or data): the running
// program or any library in the process, however it was loaded. Null with
// ERROR_MOD_NOT_FOUND for an address outside every module. A library linked
// directly into a program finds its own HINSTANCE this way, for its
// resources.
HMODULE ModuleHandleFromAddress(const void* address);

// The library file name that LoadLibraryA looks for: "RecvDev.DLL" ->
// "librecvdev.so". Empty for an empty name or one with a directory part.
std::string MapLibraryFileName(const char* name);

}  // namespace winplat

#pragma GCC visibility pop

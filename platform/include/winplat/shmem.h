// Named shared memory: file mappings backed by the paging file, and views of them.
#pragma once

#include <winplat/errors.h>
#include <winplat/types.h>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// Creates or opens a named block of shared memory. Only the paging file is
// supported as backing (`file` must be INVALID_HANDLE_VALUE; any other gives
// ERROR_NOT_SUPPORTED). The size is high:low bytes and must not be 0. A name
// of null makes a block private to the handle and its views.
//
// When a block of that name is in use by a live process (this one or
// another), the call returns a handle to it with the last error set to
// ERROR_ALREADY_EXISTS, and the block keeps its size and contents. Otherwise
// it returns a fresh block of zeros with the last error 0.
//
// Lifetime. The blocks live in POSIX shared memory, which outlives its
// processes; the original's blocks die with their last user. To match it,
// every user (a mapping handle or a view) holds a shared open-file-
// description lock on the object. A newcomer that can lock it exclusively
// knows that no user is alive, even if one died without cleaning up, and
// zero-fills it before it downgrades (atomically) to shared. The last user
// to leave removes the name. A stored process id is not used: ids are reused.
// Names are per user: the object is "/winplat-<uid>-<name>" with every byte
// outside [A-Za-z0-9._-] written as %XX.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name);

// Maps `bytes` of the block from the offset (a multiple of 65536; 0 bytes
// maps to the end). FILE_MAP_WRITE (or FILE_MAP_ALL_ACCESS) maps it writable
// and needs a PAGE_READWRITE block; FILE_MAP_READ maps it read-only. The view
// keeps the block alive after its handle is closed. Null with the last error
// on failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes);

// Unmaps a view by the address MapViewOfFile returned; ERROR_INVALID_ADDRESS
// for any other address.
BOOL UnmapViewOfFile(LPCVOID base);

}  // extern "C"

#pragma GCC visibility pop

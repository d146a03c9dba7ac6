// Files: CreateFileA with the original's access, share and creation modes, and the I/O calls on file handles.
#pragma once

#include <winplat/errors.h>
#include <winplat/types.h>

#include <cstdint>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

// Pointer-sized unsigned value of the overlapped record.
using ULONG_PTR = std::uintptr_t;

extern "C" {

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// The record of an overlapped transfer. Disk files here are never
// overlapped (FILE_FLAG_OVERLAPPED is accepted and ignored for them, every
// call completes before it returns, and ReadFile/WriteFile refuse a record
// for them); serial ports use it in earnest.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    LPVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Opens or creates a file; INVALID_HANDLE_VALUE and the last error on
// failure.
//
// Paths: backslashes are taken as directory separators, so that paths built
// the original way ("dir\\recvdev.log") name the file a Linux user expects.
// Device names ("COM1", "com3", "\\\\.\\COM10") never reach the file system:
// they go to the device hook (winplat::SetDeviceOpenHook), which the serial
// area installs; with no hook they fail with ERROR_FILE_NOT_FOUND.
//
// Share modes are honoured between handles of this process and of other
// processes of the same user: an open that asks for access another open
// does not share, or refuses to share access another open holds, fails with
// ERROR_SHARING_VIOLATION and changes nothing (CREATE_ALWAYS and
// TRUNCATE_EXISTING cut the file only after the share check). The record
// of who holds what is a set of open-file-description locks on a lock file
// named after the file's device and inode in $XDG_RUNTIME_DIR/winplat-share
// (or /tmp/winplat-share-<uid>); locks vanish with the process that held
// them, so a crash never leaves a file blocked.
//
// Successful CREATE_ALWAYS and OPEN_ALWAYS on an existing file set the last
// error to ERROR_ALREADY_EXISTS, otherwise to 0. Handles are never passed to
// child processes (bInheritHandle is accepted and has no effect: a handle is
// an entry of this process's table). Opening a directory fails with
// ERROR_ACCESS_DENIED. Callable from any thread.
HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES security_attributes, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE template_file);

// Reads up to `count` bytes at the file pointer; *read is 0 at the end of
// the file (which is success). For a file, `overlapped` must be null
// (ERROR_INVALID_PARAMETER otherwise): files move by their file pointer only.
// Serial port handles are served by their own area through the same call.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);

// Writes all `count` bytes or fails: a short write of the system is
// continued, and a failure after some bytes reports the error with *written
// saying how many reached the file (ERROR_DISK_FULL when the disk is full).
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);

// Moves the file pointer. With `distance_high` null the distance is the
// signed 32-bit `distance` and the new position must fit in 32 bits
// (ERROR_INVALID_PARAMETER otherwise); with it, the distance is the signed
// 64-bit value high:low and *distance_high receives the high half of the new
// position. A position before 0 fails with ERROR_NEGATIVE_SEEK. Failure
// returns INVALID_SET_FILE_POINTER with the last error set; a success that
// returns the same value sets the last error to 0.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD move_method);

// Cuts or extends the file at the file pointer. Needs write access.
BOOL SetEndOfFile(HANDLE file);

// Writes the file's data through to the disk. Needs write access
// (ERROR_ACCESS_DENIED otherwise); serial handles are served by their area.
BOOL FlushFileBuffers(HANDLE file);

// The file's size: low half as the result, high half in *size_high if given.
// INVALID_FILE_SIZE with the last error on failure (and 0 as last error when
// that is the real low half).
DWORD GetFileSize(HANDLE file, LPDWORD size_high);

// Removes a file. ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or
// ERROR_ACCESS_DENIED on failure.
BOOL DeleteFileA(LPCSTR file_name);

}  // extern "C"

namespace winplat {

// Opens a device name for CreateFileA. Called with the name as the caller
// gave it and CreateFileA's arguments; returns the handle, or
// INVALID_HANDLE_VALUE with the last error set. Runs on the caller's thread.
using DeviceOpenHook = HANDLE (*)(LPCSTR name, DWORD desired_access, DWORD share_mode,
                                  DWORD creation_disposition, DWORD flags_and_attributes);

// Installs the hook for device names (null removes it); returns the previous
// one. Meant to be called once, at start-up of the serial area.
DeviceOpenHook SetDeviceOpenHook(DeviceOpenHook hook);

// True for the names CreateFileA hands to the device hook: "COMn" and
// "\\\\.\\COMn" (any case, n a decimal number from 1 to 255).
bool IsDeviceName(LPCSTR name);

}  // namespace winplat

#pragma GCC visibility pop

// The registry: keys and typed values kept in one REGEDIT4 text file.
#pragma once

#include <winplat/errors.h>
#include <winplat/types.h>

#include <cstdint>
#include <optional>
#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

// Where the registry lives: the file named by the environment variable
// RECVDEV_REGISTRY; else $XDG_CONFIG_HOME/recvdev/registry.reg; else
// ~/.config/recvdev/registry.reg. A missing file is an empty registry; the
// first write creates it (and its directory). The place is looked up on every
// call, so a process (or a test) may point it elsewhere at any time.
//
// The file is the REGEDIT4 text people know from registry exports. Every call
// reads the current file (the parse is reused while its bytes are the same),
// and every change is one locked read-modify-write: an exclusive
// flock on "<file>.lock", a fresh read, the change, a temporary file written
// and fsynced, then renamed over the file. Several processes and threads may
// therefore use the registry at once and no change is lost.
//
// A file that cannot be parsed is never overwritten: every call fails with
// ERROR_BADDB, and winplat::LastRegistryParseError() says which line is wrong.
// I/O failures give ERROR_REGISTRY_IO_FAILED and leave the file as it was.
//
// Key and value names are compared without regard to case and kept in the
// case they were first written in. Enumeration follows the order of the file
// (new keys and values go last), so it is stable while nothing changes.
//
// All functions return the error code (ERROR_SUCCESS on success) and leave
// the thread's last error alone, as the original does. Calls are thread-safe;
// each one blocks for the file I/O it needs (and for the lock when it writes).

using REGSAM = DWORD;
using PHKEY = HKEY*;
struct FILETIME;  // last-write times are not kept; see RegEnumKeyExA
using PFILETIME = FILETIME*;

// Predefined roots. Every other HKEY value is opaque; a closed, stale or
// never-issued one gives ERROR_INVALID_HANDLE.
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

extern "C" {

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;

// Access rights are accepted and not enforced: the original 95 registry has
// no security either.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Opens an existing key below `key`. A null or empty `sub_key` opens `key`
// itself again (a new handle). Paths are backslash-separated; an empty
// component (leading, doubled) is ERROR_BAD_PATHNAME; a missing key is
// ERROR_FILE_NOT_FOUND. *result is null after any failure.
LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LONG RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);

// Opens `sub_key`, creating it and any missing keys above it. *disposition
// (may be null) is REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Volatile
// keys are kept like any other. Key names are at most 255 characters and may
// hold no control characters (ERROR_INVALID_PARAMETER).
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name, DWORD options,
                     REGSAM sam, LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);

// Closes an opened key; closing a predefined root succeeds and does nothing.
LONG RegCloseKey(HKEY key);

// Reads a value; a null or empty name is the key's default value. *type (may
// be null) receives the type. With a null `data`, *size receives the value's
// size and the call succeeds. With a buffer, *size is its size on entry and
// the value's size on return; a buffer too small gives ERROR_MORE_DATA with
// the needed size in *size and leaves the buffer untouched. Sizes of string
// values count their terminating zero. A missing value is
// ERROR_FILE_NOT_FOUND; a key deleted since it was opened, ERROR_KEY_DELETED.
LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);

// Stores a value of any type as the bytes given. A REG_SZ, REG_EXPAND_SZ or
// REG_MULTI_SZ whose bytes do not end in a zero gets one, so that readers
// always find the terminator. Value names hold no control characters.
LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);

LONG RegDeleteValueA(HKEY key, LPCSTR value_name);

// Deletes `sub_key` together with every key below it, as the 95 registry
// does. A null or empty `sub_key` is ERROR_BAD_PATHNAME, so a key never
// deletes itself and the roots stay.
LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);

// Enumerates subkeys by index, in file order. `size` counts characters with
// the terminator; a name that does not fit gives ERROR_MORE_DATA, an index
// past the end ERROR_NO_MORE_ITEMS. RegEnumKeyExA returns the name's length
// without the terminator in *name_size; key classes are empty and the
// last-write time is left untouched (pass null).
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                   LPSTR class_name, LPDWORD class_size, PFILETIME last_write_time);

// Enumerates values by index, in file order; name sizing as RegEnumKeyExA,
// data sizing as RegQueryValueExA (either part may be null to skip it).
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD data_size);

}  // extern "C"

namespace winplat {

// Why the registry file could not be read.
struct RegistryParseError {
  std::string path;     // the file
  std::size_t line = 0; // 1-based line of the fault
  std::string message;  // what is wrong, in a few words

  // "path:line: message"
  std::string ToString() const;
};

// The resolved place of the registry file (see above); empty if no place can
// be found (no RECVDEV_REGISTRY, no XDG_CONFIG_HOME and no home directory).
std::string RegistryFilePath();

// The parse error behind the calling thread's last ERROR_BADDB, if any. The
// next registry call that reads the file successfully clears it.
std::optional<RegistryParseError> LastRegistryParseError();

// Result of the tool-level operations below.
struct RegistryResult {
  LONG error = ERROR_SUCCESS;                    // as the Reg* functions
  std::optional<RegistryParseError> parse_error; // set with ERROR_BADDB
  std::string text;                              // ExportRegistry's output
};

// REGEDIT4 text of `key_path` ("HKEY_LOCAL_MACHINE\\System\\...", HKLM and
// HKCU accepted as short forms) and everything below it; an empty path
// exports the whole registry. A missing key is ERROR_FILE_NOT_FOUND.
RegistryResult ExportRegistry(const std::string& key_path);

// One value as a REGEDIT4 line without its line break ("name"="text",
// @=dword:0000001f, "n"=hex:01,00, ...), exactly as the file holds it; long
// hex lists continue over lines ending in a backslash.
std::string FormatRegistryValue(const std::string& name, DWORD type, const BYTE* data, std::size_t size);

// Merges REGEDIT4 text into the registry in one locked change: sections
// create keys, "[-KEY]" deletes a key, "name"=- deletes a value. Text that
// does not parse changes nothing (ERROR_BADDB with the text's line; `source`
// names the text in that error).
RegistryResult ImportRegistry(const std::string& text, const std::string& source);

}  // namespace winplat

#pragma GCC visibility pop

// Fundamental types, handle types and common constants of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

// The layer keeps the original platform's type names because callers and
// their records (DCB, MSG, COMSTAT, ...) are written in them. Integer widths
// are fixed: DWORD and LONG stay 32-bit on this 64-bit platform; values that
// carry an address (HANDLE, WPARAM, LPARAM, LRESULT) are pointer-sized.
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = WORD;
using COLORREF = DWORD;

using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using LPBOOL = BOOL*;

// Kernel objects (events, threads, files, ports, mappings) share one typed
// handle table; HANDLE is an opaque value that never points at memory.
using HANDLE = void*;
using PHANDLE = HANDLE*;

// Security attributes are accepted where the callers pass them and ignored:
// the layer keeps no access control of its own.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// User-interface and other objects have their own opaque handle types so
// that the compiler keeps them apart.
#define WINPLAT_DECLARE_HANDLE(name) \
  struct name##__ {                  \
    int unused;                      \
  };                                 \
  using name = name##__*
WINPLAT_DECLARE_HANDLE(HWND);
WINPLAT_DECLARE_HANDLE(HINSTANCE);
WINPLAT_DECLARE_HANDLE(HKEY);
WINPLAT_DECLARE_HANDLE(HMENU);
WINPLAT_DECLARE_HANDLE(HICON);
WINPLAT_DECLARE_HANDLE(HBITMAP);
WINPLAT_DECLARE_HANDLE(HDC);
WINPLAT_DECLARE_HANDLE(HBRUSH);
WINPLAT_DECLARE_HANDLE(HGDIOBJ_);
WINPLAT_DECLARE_HANDLE(HRSRC);
WINPLAT_DECLARE_HANDLE(HCURSOR_);
#undef WINPLAT_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HGDIOBJ = void*;
using HGLOBAL = void*;
using HCURSOR = HICON;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

#define WINAPI
#define CALLBACK
#define APIENTRY

inline constexpr WORD LOWORD(DWORD_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(DWORD_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr BYTE LOBYTE(DWORD_PTR v) { return static_cast<BYTE>(v & 0xFF); }
inline constexpr BYTE HIBYTE(DWORD_PTR v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
inline constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
inline constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
inline constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// Geometry shared by windows, messages and drawing. Coordinates are 32-bit
// as on the original; RECT's right and bottom edges are exclusive.
struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;
struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

#pragma GCC visibility pop

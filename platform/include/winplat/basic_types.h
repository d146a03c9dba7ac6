/* The platform layer's basic types (integer names, opaque handles, POINT) in a form that C and
   C++ both read, for C clients of the device module. DWORD and LONG stay 32-bit on this 64-bit
   platform; values that carry an address (WPARAM, LPARAM, DWORD_PTR) are pointer-sized. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int BOOL;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;

/* User-interface and other objects have their own opaque handle types so that the compiler keeps
   them apart. */
#define WINPLAT_DECLARE_HANDLE(name) \
  typedef struct name##__ {          \
    int unused;                      \
  } * name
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

/* A point: coordinates are 32-bit as on the original. */
typedef struct POINT {
  LONG x;
  LONG y;
} POINT;

// The interface behind ReadFile, WriteFile and FlushFileBuffers for every kind of handle that has one.
#pragma once

#include <winplat/file.h>

namespace winplat {

// Kernel objects that take ReadFile/WriteFile/FlushFileBuffers derive from
// KernelObject and from this; the calls look the handle up and dispatch here
// (files in this area, serial ports in the comm area). Each operation runs
// on the caller's thread, may block as the object's kind says, sets the last
// error on failure and returns the call's result.
class IoTarget {
 public:
  virtual ~IoTarget() = default;
  virtual BOOL Read(LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Write(LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Flush() = 0;
};

}  // namespace winplat

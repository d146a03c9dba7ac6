// SerialPort: the worker's holder of one COM port handle, one operation per platform call it makes.
#pragma once

#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/file.h>

namespace recvdev {

// Invalid at construction; closed by its destructor. Every operation returns
// the platform call's result unchanged. Worker thread only.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Read and write access, no sharing, overlapped. False with the last error.
  bool Open(const char* name) {
    Close();
    m_handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
  }
  void Close() {
    if (IsOpen()) CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }
  bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
  HANDLE Handle() const { return m_handle; }

  BOOL WaitCommEvent(LPDWORD mask, LPOVERLAPPED overlapped) { return ::WaitCommEvent(m_handle, mask, overlapped); }
  BOOL ClearCommError(LPDWORD errors, LPCOMSTAT stat) { return ::ClearCommError(m_handle, errors, stat); }
  BOOL ReadFile(LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    return ::ReadFile(m_handle, buffer, count, read, overlapped);
  }
  BOOL WriteFile(LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    return ::WriteFile(m_handle, buffer, count, written, overlapped);
  }
  BOOL GetOverlappedResult(LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
    return ::GetOverlappedResult(m_handle, overlapped, transferred, wait);
  }
  BOOL PurgeComm(DWORD flags) { return ::PurgeComm(m_handle, flags); }
  BOOL GetCommTimeouts(LPCOMMTIMEOUTS timeouts) { return ::GetCommTimeouts(m_handle, timeouts); }
  BOOL SetCommTimeouts(LPCOMMTIMEOUTS timeouts) { return ::SetCommTimeouts(m_handle, timeouts); }
  BOOL SetCommState(LPDCB dcb) { return ::SetCommState(m_handle, dcb); }
  BOOL SetupComm(DWORD in_queue, DWORD out_queue) { return ::SetupComm(m_handle, in_queue, out_queue); }
  BOOL SetCommMask(DWORD mask) { return ::SetCommMask(m_handle, mask); }
  BOOL GetCommModemStatus(LPDWORD status) { return ::GetCommModemStatus(m_handle, status); }
  BOOL EscapeCommFunction(DWORD function) { return ::EscapeCommFunction(m_handle, function); }
  BOOL TakeCommNote(LPSTR buffer, DWORD size) { return ::TakeCommNote(m_handle, buffer, size); }

 private:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace recvdev

// DiskFile: open modes from the flag word, and the file steps that throw.
#include "config/disk_file.h"

#include <winplat/base.h>

namespace recvdev {

namespace {

// Turns the open flag word into a CreateFileA call and runs reads, writes, seeks and flushes on
// the resulting handle. A failed Open returns false, while a failed data step throws through the
// helper below, which reads the last error at once, before another call can replace it. Rewind,
// Length and Position are built on Seek, so they share its failure check.
[[noreturn]] void ThrowLastError() { throw static_cast<DWORD>(GetLastError()); }

}  // namespace

DiskFile::~DiskFile() { DiskFile::Close(); }

bool DiskFile::Open(const char* path, DWORD flags) {
  // Qualified so that a derived class's Close is not run here; DebugLog's would write a closing
  // line.
  DiskFile::Close();
  DWORD access = 0;
  switch (flags & kAccessMask) {
    case kAccessRead: access = GENERIC_READ; break;
    case kAccessWrite: access = GENERIC_WRITE; break;
    case kAccessReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  DWORD share = 0;
  switch (flags & kShareMask) {
    case kShareNone:
    case kShareNoneToo: share = 0; break;
    case kShareRead: share = FILE_SHARE_READ; break;
    case kShareWrite: share = FILE_SHARE_WRITE; break;
    case kShareReadWrite: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
  }
  DWORD creation = OPEN_EXISTING;
  // Keeping contents matters only together with create: 0x3022 has both bits and gives
  // OPEN_ALWAYS, 0x1021 has create alone and gives CREATE_ALWAYS, 0x0020 has neither and needs an
  // existing file.
  if ((flags & kCreate) != 0) creation = (flags & kKeepContents) != 0 ? OPEN_ALWAYS : CREATE_ALWAYS;
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, (flags & kNoInherit) != 0 ? FALSE : TRUE};
  m_handle = CreateFileA(path, access, share, &security, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  return m_handle != INVALID_HANDLE_VALUE;
}

void DiskFile::Close() {
  if (m_handle != INVALID_HANDLE_VALUE) {
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
  }
}

DWORD DiskFile::Read(void* buffer, DWORD count) {
  if (count == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(m_handle, buffer, count, &read, nullptr)) ThrowLastError();
  return read;
}

void DiskFile::Write(const void* buffer, DWORD count) {
  if (count == 0) return;
  DWORD written = 0;
  if (!WriteFile(m_handle, buffer, count, &written, nullptr)) ThrowLastError();
  // WriteFile reported success here, so there is no last error to pass on and the code is chosen
  // by hand.
  if (written != count) throw static_cast<DWORD>(ERROR_WRITE_FAULT);
}

DWORD DiskFile::Seek(LONG distance, DWORD origin) {
  const DWORD position = SetFilePointer(m_handle, distance, nullptr, origin);
  if (position == INVALID_SET_FILE_POINTER) ThrowLastError();
  return position;
}

DWORD DiskFile::Rewind() { return Seek(0, FILE_BEGIN); }

DWORD DiskFile::SeekEnd() { return Seek(0, FILE_END); }

DWORD DiskFile::Length() {
  Seek(0, FILE_CURRENT);
  return SeekEnd();
}

DWORD DiskFile::Position() { return Seek(0, FILE_CURRENT); }

void DiskFile::Flush() {
  if (m_handle == INVALID_HANDLE_VALUE) return;
  if (!FlushFileBuffers(m_handle)) ThrowLastError();
}

}  // namespace recvdev

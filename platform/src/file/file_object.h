// The kernel object behind a file handle.
#pragma once

#include "base/handle_table.h"
#include "file/io_target.h"
#include "file/share_lock.h"

#include <winplat/file.h>

#include <mutex>

namespace winplat {

// An open file: its descriptor, the access it was opened with and its share
// claim. Calls on one handle from several threads are serialised by the
// object's mutex, so the file pointer moves with each call as a whole.
class FileObject final : public KernelObject, public IoTarget {
 public:
  static constexpr ObjectKind kKind = ObjectKind::File;

  FileObject(int fd, DWORD access, ShareClaim claim);
  ~FileObject() override;

  BOOL Read(LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) override;
  BOOL Write(LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) override;
  BOOL Flush() override;

  DWORD SetPointer(LONG distance, PLONG distance_high, DWORD move_method);
  BOOL SetEnd();
  DWORD Size(LPDWORD size_high);

  // Closes the descriptor and gives up the share claim as soon as the handle
  // goes, so a waiting opener need not wait for the last reference.
  void OnHandleClosed() override;

 private:
  std::mutex m_mutex;
  int m_fd;
  DWORD m_access;
  ShareClaim m_claim;
};

}  // namespace winplat

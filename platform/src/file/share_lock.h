// The record of share modes between open handles, kept as locks that every process of the user sees.
#pragma once

#include <winplat/types.h>

#include <string>

namespace winplat {

// The directory of the user's lock files ($XDG_RUNTIME_DIR/winplat-share,
// else /tmp/winplat-share-<uid>), made if missing; false (errno set) when it
// cannot be made or is not the user's own, so nobody else can plant or
// remove claims.
bool UserLockDirectory(std::string& dir);

// One open's claim on a file: the access it holds and the access it denies
// to others. The claim is a set of open-file-description locks on a lock
// file named after the file's device and inode (in $XDG_RUNTIME_DIR/
// winplat-share, else /tmp/winplat-share-<uid>), one byte per right:
//   byte 0 serialises the check-then-claim of newcomers (exclusive, brief);
//   bytes 1 and 2 are held shared by opens with read / write access;
//   bytes 3 and 4 are held shared by opens that deny read / write.
// A newcomer conflicts when someone denies what it asks for, or holds what
// it denies. The locks belong to the lock file's descriptor, so they vanish
// when the claim is released or its process dies. The last claim to be
// released removes the lock file (under the guard; a newcomer checks that
// the file it locked is still the named one). A process that dies leaves
// its empty lock file behind; it is named by inode, so that is harmless.
class ShareClaim {
 public:
  ShareClaim() = default;
  ~ShareClaim();
  ShareClaim(ShareClaim&& other) noexcept;
  ShareClaim& operator=(ShareClaim&& other) noexcept;
  ShareClaim(const ShareClaim&) = delete;
  ShareClaim& operator=(const ShareClaim&) = delete;

  // Claims `access` (GENERIC_READ/GENERIC_WRITE bits) and denies what
  // `share` (FILE_SHARE_READ/FILE_SHARE_WRITE) leaves out, for the file that
  // `file_fd` is open on. ERROR_SUCCESS, ERROR_SHARING_VIOLATION, or the
  // error of the lock file. Blocks only while another newcomer checks.
  DWORD Acquire(int file_fd, DWORD access, DWORD share);

  void Release();

 private:
  int m_lock_fd = -1;
  std::string m_lock_path;
};

}  // namespace winplat

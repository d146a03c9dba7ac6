// The system's file calls behind the file area's seam.
#include "file/file_system.h"

#include <fcntl.h>
#include <unistd.h>

namespace winplat {

namespace {

// Routes file calls through one process-wide table that starts with the system's own functions and
// can be overridden for a scope; open needs this wrapper because it is variadic and does not match
// the three-argument pointer.
int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

FileSystemOps& CurrentOps() {
  static FileSystemOps ops = SystemFileSystemOps();
  return ops;
}

}  // namespace

const FileSystemOps& SystemFileSystemOps() {
  static const FileSystemOps ops = {
      SysOpen, ::close, ::read, ::write, ::lseek, ::ftruncate, ::fsync, ::fstat, ::stat, ::unlink,
  };
  return ops;
}

const FileSystemOps& FileOps() { return CurrentOps(); }

// Saves the current table before overwriting it, so nested scopes must end in reverse order.
ScopedFileSystemOps::ScopedFileSystemOps(const FileSystemOps& ops) : m_previous(CurrentOps()) {
  CurrentOps() = ops;
}

ScopedFileSystemOps::~ScopedFileSystemOps() { CurrentOps() = m_previous; }

}  // namespace winplat

// The seam through which the file area reaches the system, so that tests can provoke every I/O error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace winplat {

// One table of the system calls the file area makes; each entry behaves as
// the POSIX call of its name (result and errno). Tests replace entries to
// inject EIO, ENOSPC or short transfers. Swap it only while no file call is
// running (the table is read without a lock).
struct FileSystemOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*unlink)(const char* path);
};

// The system's own calls.
const FileSystemOps& SystemFileSystemOps();

// The table in use.
const FileSystemOps& FileOps();

// Replaces the table for its lifetime (tests only), restoring the one before.
class ScopedFileSystemOps {
 public:
  explicit ScopedFileSystemOps(const FileSystemOps& ops);
  ~ScopedFileSystemOps();
  ScopedFileSystemOps(const ScopedFileSystemOps&) = delete;
  ScopedFileSystemOps& operator=(const ScopedFileSystemOps&) = delete;

 private:
  FileSystemOps m_previous;
};

}  // namespace winplat

// The seam through which the registry store reaches the system, so that tests can provoke every I/O error.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace winplat {

// One table of the system calls the registry store makes; each entry behaves
// as the POSIX call of its name (result and errno). Tests replace entries to
// inject EIO, ENOSPC, a failed rename or lock. Swap it only while no registry
// call is running (the table is read without a lock).
struct RegistrySystemOps {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*stat)(const char* path, struct stat* st);
  int (*mkdir)(const char* path, mode_t mode);
  int (*flock)(int fd, int operation);
};

// The system's own calls.
const RegistrySystemOps& SystemRegistryOps();

// The table in use.
const RegistrySystemOps& RegistryOps();

// Replaces the table for its lifetime (tests only), restoring the one before.
class ScopedRegistryOps {
 public:
  explicit ScopedRegistryOps(const RegistrySystemOps& ops);
  ~ScopedRegistryOps();
  ScopedRegistryOps(const ScopedRegistryOps&) = delete;
  ScopedRegistryOps& operator=(const ScopedRegistryOps&) = delete;

 private:
  RegistrySystemOps m_previous;
};

}  // namespace winplat

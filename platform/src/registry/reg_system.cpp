// The system's calls behind the registry store's seam.
#include "registry/reg_system.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace winplat {

namespace {

// Keeps one process-wide table of system calls, first a copy of the real ones, that a scoped
// object overwrites and later restores from its saved copy, so nested replacements must end in
// reverse order.
int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

RegistrySystemOps& CurrentOps() {
  static RegistrySystemOps ops = SystemRegistryOps();
  return ops;
}

}  // namespace

const RegistrySystemOps& SystemRegistryOps() {
  // POSIX open is variadic, so it goes in through a wrapper with the fixed signature.
  static const RegistrySystemOps ops = {
      SysOpen, ::close, ::read, ::write, ::fsync, ::rename, ::unlink, ::stat, ::mkdir, ::flock,
  };
  return ops;
}

const RegistrySystemOps& RegistryOps() { return CurrentOps(); }

ScopedRegistryOps::ScopedRegistryOps(const RegistrySystemOps& ops) : m_previous(CurrentOps()) {
  CurrentOps() = ops;
}

ScopedRegistryOps::~ScopedRegistryOps() { CurrentOps() = m_previous; }

}  // namespace winplat

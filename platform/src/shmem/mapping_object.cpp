// Named blocks on POSIX shared memory, kept alive and reset by who holds a lock on them.
#include "shmem/mapping_object.h"

#include "base/errno_map.h"

#include <winplat/base.h>
#include <winplat/shmem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace winplat {

namespace {

// Every user holds a shared lock on byte 0; an exclusive lock there means
// "nobody else is alive".
int LockUse(int fd, short type, int command) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, command, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// True when the name still leads to the object `fd` is open on. A user that
// left last may have removed the name between our open and our lock.
bool NameStillNames(const std::string& object_name, int fd) {
  const int other = shm_open(object_name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (other < 0) return false;
  struct stat a {}, b {};
  const bool same = fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  ::close(other);
  return same;
}

}  // namespace

std::string SharedObjectName(const std::string& name) {
  std::string out = "/winplat-" + std::to_string(getuid()) + "-";
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

MappingObject::MappingObject(int fd, std::string object_name, std::uint64_t size, bool writable)
    : KernelObject(kKind), m_fd(fd), m_object_name(std::move(object_name)), m_size(size), m_writable(writable) {}

MappingObject::~MappingObject() {
  // The last user removes the name; holding the exclusive lock while doing
  // so makes any newcomer that opened the old object see it is gone.
  if (!m_object_name.empty() && LockUse(m_fd, F_WRLCK, F_OFD_SETLK) == 0) shm_unlink(m_object_name.c_str());
  ::close(m_fd);
}

std::shared_ptr<MappingObject> MappingObject::OpenOrCreate(const std::string& name, DWORD protect,
                                                           std::uint64_t size, bool& existed) {
  existed = false;
  const bool writable = protect == PAGE_READWRITE;
  if (name.empty()) {
    const int fd = memfd_create("winplat-mapping", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      SetLastErrorFromErrno();
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    return std::shared_ptr<MappingObject>(new MappingObject(fd, std::string(), size, writable));
  }

  const std::string object_name = SharedObjectName(name);
  if (object_name.size() > 250) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // Another round is needed only when the last user removed the name
  // between our open and our lock; each round that fails means another
  // process or thread made progress, so a generous bound is never reached
  // except under a storm of openers.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const int fd = shm_open(object_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return nullptr;
    }
    bool fresh = false;
    if (LockUse(fd, F_WRLCK, F_OFD_SETLK) == 0) {
      fresh = true;
    } else if (errno != EAGAIN && errno != EACCES) {
      SetLastErrorFromErrno();
      ::close(fd);
      return nullptr;
    } else if (LockUse(fd, F_RDLCK, F_OFD_SETLKW) != 0) {  // waits only while a newcomer zero-fills
      SetLastErrorFromErrno();
      ::close(fd);
      return nullptr;
    }
    if (!NameStillNames(object_name, fd)) {
      ::close(fd);
      continue;
    }
    if (fresh) {
      // No live user: whatever is there was left by a process that died.
      if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 ||
          LockUse(fd, F_RDLCK, F_OFD_SETLK) != 0) {
        SetLastErrorFromErrno();
        shm_unlink(object_name.c_str());
        ::close(fd);
        return nullptr;
      }
      return std::shared_ptr<MappingObject>(new MappingObject(fd, object_name, size, writable));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      SetLastErrorFromErrno();
      ::close(fd);
      return nullptr;
    }
    existed = true;
    return std::shared_ptr<MappingObject>(
        new MappingObject(fd, object_name, static_cast<std::uint64_t>(st.st_size), writable));
  }
  SetLastError(ERROR_BUSY);
  return nullptr;
}

}  // namespace winplat

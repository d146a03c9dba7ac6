// Share-mode claims as open-file-description locks on a per-inode lock file.
#include "file/share_lock.h"

#include "base/errno_map.h"

#include <winplat/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace winplat {

namespace {

// Records share modes as one-byte locks on a small lock file that cooperating processes find by
// the target's device and inode. Acquire takes the guard byte, tests the bytes that would
// conflict, places its own shared locks and drops the guard; Release takes the guard again to
// decide whether the lock file can go. Open-file-description locks belong to the open rather than
// the process, so two handles in one process conflict just as two processes do.
constexpr off_t kGuardByte = 0;
constexpr off_t kHasReadByte = 1;
constexpr off_t kHasWriteByte = 2;
constexpr off_t kDeniesReadByte = 3;
constexpr off_t kDeniesWriteByte = 4;

int LockByte(int fd, off_t byte, short type, int command) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  int rc;
  do {
    // A signal can interrupt the waiting form of the lock, so the call is repeated.
    rc = fcntl(fd, command, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// True when another open file description holds any lock on the byte.
bool HeldByOthers(int fd, off_t byte) {
  struct flock fl {};
  // Asks about a write lock, which conflicts with shared and exclusive locks alike. Nothing is
  // placed, and locks held through this same description are not reported.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return true;  // unknown counts as held: refuse rather than share wrongly
  return fl.l_type != F_UNLCK;
}

}  // namespace

bool UserLockDirectory(std::string& dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path is ignored, since it would name different directories for processes with
  // different working directories.
  if (runtime != nullptr && runtime[0] == '/') {
    dir = std::string(runtime) + "/winplat-share";
  } else {
    dir = "/tmp/winplat-share-" + std::to_string(getuid());
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this name fails the directory test. This
  // also checks a directory that already existed when mkdir returned EEXIST.
  if (lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    errno = EACCES;
    return false;
  }
  return true;
}

ShareClaim::~ShareClaim() { Release(); }

ShareClaim::ShareClaim(ShareClaim&& other) noexcept
    : m_lock_fd(std::exchange(other.m_lock_fd, -1)), m_lock_path(std::move(other.m_lock_path)) {}

ShareClaim& ShareClaim::operator=(ShareClaim&& other) noexcept {
  if (this != &other) {
    Release();
    m_lock_fd = std::exchange(other.m_lock_fd, -1);
    m_lock_path = std::move(other.m_lock_path);
  }
  return *this;
}

void ShareClaim::Release() {
  // Makes release harmless for a claim that was never acquired, was moved from or is already
  // released.
  if (m_lock_fd < 0) return;
  // The last claim removes the lock file, so files opened once leave nothing behind.
  if (LockByte(m_lock_fd, kGuardByte, F_WRLCK, F_OFD_SETLKW) == 0) {
    bool others = false;
    // Reads the four claim bytes while holding the guard, so no newcomer can add a claim between
    // this test and the unlink. If the guard cannot be taken, the file simply stays.
    for (off_t byte = kHasReadByte; byte <= kDeniesWriteByte && !others; ++byte) others = HeldByOthers(m_lock_fd, byte);
    if (!others) ::unlink(m_lock_path.c_str());
  }
  ::close(m_lock_fd);
  m_lock_fd = -1;
}

DWORD ShareClaim::Acquire(int file_fd, DWORD access, DWORD share) {
  // An object holds one claim at a time, so an earlier one is given up even if the new one fails.
  Release();
  struct stat st {};
  if (fstat(file_fd, &st) != 0) return ErrorFromErrno(errno);
  std::string dir;
  if (!UserLockDirectory(dir)) return ErrorFromErrno(errno);
  char name[64];
  // Device 0x801 and inode 0x2a give "/801-2a.lock". Two paths to the same file, such as hard
  // links, therefore share one lock file.
  std::snprintf(name, sizeof name, "/%llx-%llx.lock", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  m_lock_path = dir + name;
  int fd = -1;
  // The last claim's owner removes the lock file under the guard; a
  // newcomer that opened the old file sees it is no longer the named one.
  for (int attempt = 0; attempt < 10000 && fd < 0; ++attempt) {
    fd = ::open(m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ErrorFromErrno(errno);
    if (LockByte(fd, kGuardByte, F_WRLCK, F_OFD_SETLKW) != 0) {
      const int err = errno;
      ::close(fd);
      return ErrorFromErrno(err);
    }
    struct stat opened {}, named {};
    // Compared only once the guard is held, because the file may have been unlinked during the
    // wait. A lock on an unlinked file would be invisible to later openers, so the loop starts
    // over with the current name.
    if (fstat(fd, &opened) != 0 || stat(m_lock_path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return ERROR_SHARING_VIOLATION;
  const bool wants_read = (access & GENERIC_READ) != 0;
  const bool wants_write = (access & GENERIC_WRITE) != 0;
  const bool denies_read = (share & FILE_SHARE_READ) == 0;
  const bool denies_write = (share & FILE_SHARE_WRITE) == 0;
  // If a first open reads and shares only reading, it holds bytes 1 and 4. A second that wants to
  // write meets byte 4 and is refused; one that reads but shares nothing meets byte 1 and is
  // refused; one that matches the first is granted.
  const bool conflict = (wants_read && HeldByOthers(fd, kDeniesReadByte)) ||
                        (wants_write && HeldByOthers(fd, kDeniesWriteByte)) ||
                        (denies_read && HeldByOthers(fd, kHasReadByte)) ||
                        (denies_write && HeldByOthers(fd, kHasWriteByte));
  DWORD result = ERROR_SUCCESS;
  if (conflict) {
    result = ERROR_SHARING_VIOLATION;
  } else {
    const std::pair<bool, off_t> claims[] = {{wants_read, kHasReadByte},
                                             {wants_write, kHasWriteByte},
                                             {denies_read, kDeniesReadByte},
                                             {denies_write, kDeniesWriteByte}};
    for (const auto& [wanted, byte] : claims) {
      // Shared locks let several opens hold the same byte, so this does not need to wait.
      if (wanted && LockByte(fd, byte, F_RDLCK, F_OFD_SETLK) != 0) {
        result = ErrorFromErrno(errno);
        break;
      }
    }
  }
  // Dropped only after the claims are placed, so the next newcomer sees all of them.
  LockByte(fd, kGuardByte, F_UNLCK, F_OFD_SETLK);
  // Closing the descriptor also drops any claim bytes locked before a failure, so no partial claim
  // remains.
  if (result != ERROR_SUCCESS) {
    ::close(fd);
    return result;
  }
  m_lock_fd = fd;
  return ERROR_SUCCESS;
}

}  // namespace winplat

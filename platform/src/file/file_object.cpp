// Reads, writes, seeks and sizes on an open file.
#include "file/file_object.h"

#include "base/errno_map.h"
#include "file/file_system.h"

#include <winplat/base.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

namespace winplat {

namespace {

// The access of a call that needs only an open file.
constexpr DWORD kNoAccess = 0;

// False, with the last error set, when the call cannot start: the file has
// been closed, or it was opened without the access the call needs.
bool Usable(int fd, DWORD access, DWORD needed) {
  // The descriptor is -1 once OnHandleClosed has run, which a thread still holding a reference to
  // the object can meet.
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (needed != kNoAccess && (access & needed) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// The same for a read or write of `count` bytes at `buffer`. Positioned
// transfers on files are not offered, so an overlapped record is refused
// before anything else.
bool TransferUsable(int fd, DWORD access, DWORD needed, LPCVOID buffer, DWORD count, LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!Usable(fd, access, needed)) return false;
  // A null buffer is accepted for a transfer of zero bytes, which then succeeds without a system
  // call.
  if (count != 0 && buffer == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return false;
  }
  return true;
}

}  // namespace

FileObject::FileObject(int fd, DWORD access, ShareClaim claim)
    : KernelObject(kKind), m_fd(fd), m_access(access), m_claim(std::move(claim)) {}

// Covers objects whose handle was never closed. After an earlier OnHandleClosed it does nothing,
// because the descriptor is already -1 and the claim is empty.
FileObject::~FileObject() { OnHandleClosed(); }

void FileObject::OnHandleClosed() {
  // Waits for a running call to finish, so the descriptor number cannot be closed and reused in
  // the middle of a read or write.
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) {
    FileOps().close(m_fd);
    m_fd = -1;
  }
  // Released after the close, so a newcomer granted access never overlaps with this descriptor.
  m_claim.Release();
}

BOOL FileObject::Read(LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  std::lock_guard lock(m_mutex);
  // Cleared before the checks, so a refused call reports zero bytes rather than a stale count.
  if (read != nullptr) *read = 0;
  if (!TransferUsable(m_fd, m_access, GENERIC_READ, buffer, count, overlapped)) return FALSE;
  auto* bytes = static_cast<char*>(buffer);
  DWORD done = 0;
  // Gathers short reads until the request is full or the file ends. Asking for 100 bytes and
  // getting 60, then 40, returns 100; getting 60, then 0, returns TRUE with 60. At end of file the
  // result is TRUE with 0.
  while (done < count) {
    const ssize_t n = FileOps().read(m_fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      // Bytes that arrived before the error are in the buffer and the file pointer has passed
      // them, so the count is reported along with the failure.
      if (read != nullptr) *read = done;
      return FALSE;
    }
    if (n == 0) break;  // end of file
    done += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = done;
  return TRUE;
}

BOOL FileObject::Write(LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  std::lock_guard lock(m_mutex);
  if (written != nullptr) *written = 0;
  if (!TransferUsable(m_fd, m_access, GENERIC_WRITE, buffer, count, overlapped)) return FALSE;
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    const ssize_t n = FileOps().write(m_fd, bytes + done, count - done);
    // An interrupted write moved nothing, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that moves nothing and names no error can only mean the
      // device is full; never report it as success.
      SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
      // On failure the caller still learns how much was written; if 60 of 100 bytes went out
      // before ENOSPC, the count is 60.
      if (written != nullptr) *written = done;
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL FileObject::Flush() {
  std::lock_guard lock(m_mutex);
  if (!Usable(m_fd, m_access, GENERIC_WRITE)) return FALSE;
  if (FileOps().fsync(m_fd) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD FileObject::SetPointer(LONG distance, PLONG distance_high, DWORD move_method) {
  std::lock_guard lock(m_mutex);
  if (!Usable(m_fd, m_access, kNoAccess)) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit value, so -1 moves one byte back.
  std::int64_t move = distance;
  if (distance_high != nullptr) {
    // With a high part the low half is unsigned, and the DWORD casts stop its sign from spreading
    // upwards. High 1 with distance -1 gives 0x1FFFFFFFF, while high -1 with distance -10 gives
    // -10.
    move = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distance_high)) << 32) |
                                     static_cast<DWORD>(distance));
  }
  std::int64_t origin = 0;
  if (move_method == FILE_CURRENT) {
    const off_t here = FileOps().lseek(m_fd, 0, SEEK_CUR);
    if (here < 0) {
      SetLastErrorFromErrno();
      return INVALID_SET_FILE_POINTER;
    }
    origin = here;
  } else if (move_method == FILE_END) {
    struct stat st {};
    // Takes the end from the size instead of seeking there, so the pointer has not moved if a
    // later check refuses the call.
    if (FileOps().fstat(m_fd, &st) != 0) {
      SetLastErrorFromErrno();
      return INVALID_SET_FILE_POINTER;
    }
    origin = st.st_size;
  } else if (move_method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Only a positive move can overflow, because the origin is never negative; the test subtracts so
  // that it cannot overflow itself.
  if ((move > 0 && origin > std::numeric_limits<std::int64_t>::max() - move)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = origin + move;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the result must fit in 32 bits and differ from the failure value
  // 0xFFFFFFFF, so the furthest reachable offset is 0xFFFFFFFE.
  if (distance_high == nullptr && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (FileOps().lseek(m_fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastErrorFromErrno();
    return INVALID_SET_FILE_POINTER;
  }
  const auto low = static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  // A valid offset such as 0x1FFFFFFFF has the failure value as its low half. Clearing the last
  // error lets the caller tell success from failure.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

BOOL FileObject::SetEnd() {
  std::lock_guard lock(m_mutex);
  if (!Usable(m_fd, m_access, GENERIC_WRITE)) return FALSE;
  const off_t here = FileOps().lseek(m_fd, 0, SEEK_CUR);
  // Cuts or extends the file to the pointer: with 100 bytes and the pointer at 40, it keeps 40;
  // with the pointer at 150, it adds 50 zero bytes. The pointer stays where it is.
  if (here < 0 || FileOps().ftruncate(m_fd, here) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD FileObject::Size(LPDWORD size_high) {
  std::lock_guard lock(m_mutex);
  if (!Usable(m_fd, m_access, kNoAccess)) return INVALID_FILE_SIZE;
  struct stat st {};
  if (FileOps().fstat(m_fd, &st) != 0) {
    SetLastErrorFromErrno();
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of 5 GiB gives high 1 and low 1073741824. A caller that passes no high pointer gets the
  // low half alone, with no error for a larger file.
  if (size_high != nullptr) *size_high = static_cast<DWORD>(size >> 32);
  const auto low = static_cast<DWORD>(size & 0xFFFFFFFFu);
  // Same ambiguity as in SetPointer: a size whose low half equals the failure value is marked as
  // success.
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

}  // namespace winplat

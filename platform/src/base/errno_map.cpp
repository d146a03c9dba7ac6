// The errno to platform error table.
#include "base/errno_map.h"

#include <winplat/base.h>

#include <cerrno>

namespace winplat {

// Translates POSIX error numbers into platform error codes through one switch, whose result the
// two setters below store as the thread's last error. Several inputs share a code, so the errno
// can't be recovered from it: EACCES, EPERM and EROFS all give ERROR_ACCESS_DENIED.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: return ERROR_DISK_FULL;
    case EDQUOT: return ERROR_HANDLE_DISK_FULL;
    case EIO: return ERROR_GEN_FAILURE;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ESPIPE: return ERROR_SEEK;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
    case ECONNRESET:
    case ECONNABORTED: return ERROR_NETNAME_DELETED;
    case ENXIO:
    case ENODEV: return ERROR_DEV_NOT_EXIST;
    case ENOTTY:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it lands here too; a separate case for
    // it would not compile.
    case EAGAIN: return ERROR_BUSY;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EFBIG: return ERROR_DISK_FULL;
    case ELOOP: return ERROR_BAD_PATHNAME;
    default: return ERROR_GEN_FAILURE;
  }
}

// Reads errno at the moment of the call, so call it before anything else that may overwrite errno.
void SetLastErrorFromErrno() { SetLastError(ErrorFromErrno(errno)); }
void SetLastErrorFromErrno(int err) { SetLastError(ErrorFromErrno(err)); }

}  // namespace winplat

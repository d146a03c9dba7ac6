// CreateFileA and the file calls that take a handle.
#include "base/errno_map.h"
#include "base/handle_table.h"
#include "file/file_object.h"
#include "file/file_system.h"
#include "file/io_target.h"
#include "file/share_lock.h"

#include <winplat/base.h>
#include <winplat/file.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace winplat {

namespace {

// Turns a CreateFileA request into a host open, a share claim and a FileObject in the handle
// table, and sends later calls on the handle to the object behind it. Device names branch off to
// the hook kept here, which is atomic because it can be swapped while opens run. An ordinary file
// is opened, checked with fstat, claimed and only then truncated and inserted, and a failure
// before the insert closes the descriptor. Reads, writes and flushes go through IoTarget, whereas
// seeks and sizes require a FileObject.
std::atomic<DeviceOpenHook> g_device_hook{nullptr};

std::string HostPath(const char* name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// ENOENT means a missing file only when its directory exists.
DWORD MissingError(const std::string& path) {
  // Decides by the parent directory: "logs/a.txt" checks "logs", "/a.txt" checks "/", and a bare
  // "a.txt" needs no check because its parent is the current directory.
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st {};
  if (FileOps().stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

DWORD OpenError(int err, const std::string& path) {
  if (err == ENOENT) return MissingError(path);
  // Linux gives EISDIR both for opening a directory to write and for unlinking one, so CreateFileA
  // and DeleteFileA report a directory the same way.
  if (err == EISDIR) return ERROR_ACCESS_DENIED;
  return ErrorFromErrno(err);
}

IoTarget* IoTargetOf(const std::shared_ptr<KernelObject>& object) {
  if (!object) return nullptr;
  // A cross-cast from KernelObject to its sibling base IoTarget, which needs the run-time type.
  // The raw pointer is valid only while the caller keeps its shared_ptr, so callers hold the
  // looked-up object in a local for the whole operation.
  auto* target = dynamic_cast<IoTarget*>(object.get());
  if (target == nullptr) SetInvalidHandleError();
  return target;
}

}  // namespace

// Returns the hook that was installed before, so a caller can put it back later.
DeviceOpenHook SetDeviceOpenHook(DeviceOpenHook hook) { return g_device_hook.exchange(hook); }

bool IsDeviceName(LPCSTR name) {
  if (name == nullptr) return false;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  // Setting bit 0x20 folds ASCII letters to lower case. The tests stop at the first mismatch, so a
  // name shorter than three characters is never read past its terminator.
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return false;
  const char* digits = name + 3;
  // The first digit must be 1 to 9, which rules out "COM", "COM0" and "COM01".
  if (*digits < '1' || *digits > '9') return false;
  int value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    // The offset test refuses a fourth digit, which also keeps the value small. "\\.\COM12" loses
    // its prefix and yields 1, then 12, and is accepted; "COM256" passes here and fails the range
    // test below; "COM1.txt" stops at the dot and is treated as a file.
    if (*p < '0' || *p > '9' || p - digits >= 3) return false;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= 255;
}

}  // namespace winplat

using winplat::FileObject;
using winplat::FileOps;
using winplat::HandleTable;

extern "C" {

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD share_mode,
                   LPSECURITY_ATTRIBUTES /*security_attributes*/, DWORD creation_disposition,
                   DWORD flags_and_attributes, HANDLE /*template_file*/) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (winplat::IsDeviceName(file_name)) {
    winplat::DeviceOpenHook hook = winplat::g_device_hook.load();
    if (hook == nullptr) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // The hook takes over completely: its handle and last error go back unchanged, and none of the
    // checks below apply to devices.
    return hook(file_name, desired_access, share_mode, creation_disposition, flags_and_attributes);
  }
  if (file_name[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Checked before any open, so a refused request cannot leave a new file behind. Truncation needs
  // write access.
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING ||
      (creation_disposition == TRUNCATE_EXISTING && (desired_access & GENERIC_WRITE) == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Only the two generic bits count from here on. A request with neither still opens the file
  // read-only, but the object records no access, so its Read and Write are refused while Size and
  // SetPointer work.
  const DWORD access = desired_access & (GENERIC_READ | GENERIC_WRITE);
  const std::string path = winplat::HostPath(file_name);

  // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY stops a terminal
  // path from becoming the controlling terminal.
  int flags = O_CLOEXEC | O_NOCTTY;
  if (access == (GENERIC_READ | GENERIC_WRITE)) {
    flags |= O_RDWR;
  } else if (access == GENERIC_WRITE) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }

  bool existed = false;
  int fd = -1;
  switch (creation_disposition) {
    case CREATE_NEW:
      fd = FileOps().open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Create exclusively first, so that "it existed" is known for the
      // last error and a fresh file is never truncated by a second opener.
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = FileOps().open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) break;
        // Opened without O_TRUNC even for CREATE_ALWAYS, because the contents may be discarded
        // only once the share claim has been granted.
        fd = FileOps().open(path.c_str(), flags, 0);
        if (fd >= 0) {
          existed = true;
        } else if (errno != ENOENT) {
          // ENOENT here means the file was deleted between the two opens, so the loop tries to
          // create it again; other errors end it at once. After eight lost races the last ENOENT
          // is reported.
          break;
        }
      }
      break;
    default:
      fd = FileOps().open(path.c_str(), flags, 0);
      existed = true;
      break;
  }
  if (fd < 0) {
    SetLastError(winplat::OpenError(errno, path));
    return INVALID_HANDLE_VALUE;
  }

  struct stat st {};
  // A read-only open of a directory succeeds on Linux, so directories have to be caught here.
  if (FileOps().fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // Saved first because close may overwrite errno. If fstat itself failed, the zeroed st is not
    // a directory, and this saved error is the one reported.
    const int err = errno;
    FileOps().close(fd);
    SetLastError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : winplat::ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }

  winplat::ShareClaim claim;
  // The claim must precede truncation: an opener refused for sharing then leaves the existing
  // contents untouched.
  const DWORD share_result = claim.Acquire(fd, access, share_mode);
  if (share_result != ERROR_SUCCESS) {
    FileOps().close(fd);
    SetLastError(share_result);
    return INVALID_HANDLE_VALUE;
  }

  const bool truncate = existed && (creation_disposition == CREATE_ALWAYS ||
                                    creation_disposition == TRUNCATE_EXISTING);
  // Only regular files are cut; for others, such as a FIFO or a character device, the request
  // succeeds without truncation.
  if (truncate && S_ISREG(st.st_mode) && FileOps().ftruncate(fd, 0) != 0) {
    const int err = errno;
    FileOps().close(fd);
    // These are the errors ftruncate gives for a descriptor that is not open for writing, as with
    // CREATE_ALWAYS and read access only.
    SetLastError(err == EINVAL || err == EBADF ? ERROR_ACCESS_DENIED : winplat::ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }

  // From here the object owns both descriptor and claim, so the failure return below needs no
  // close of its own.
  auto object = std::make_shared<FileObject>(fd, access, std::move(claim));
  HANDLE handle = HandleTable::Instance().Insert(object);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  const bool reports_existing =
      existed && (creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS);
  // Set on success too, since callers of CREATE_ALWAYS and OPEN_ALWAYS learn from the last error
  // whether the file was already there.
  SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
  auto object = HandleTable::Instance().Lookup(file);
  winplat::IoTarget* target = winplat::IoTargetOf(object);
  if (target == nullptr) return FALSE;
  return target->Read(buffer, count, read, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
  auto object = HandleTable::Instance().Lookup(file);
  winplat::IoTarget* target = winplat::IoTargetOf(object);
  if (target == nullptr) return FALSE;
  return target->Write(buffer, count, written, overlapped);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = HandleTable::Instance().Lookup(file);
  winplat::IoTarget* target = winplat::IoTargetOf(object);
  if (target == nullptr) return FALSE;
  return target->Flush();
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD move_method) {
  // Seeking is not part of IoTarget, so the lookup asks for a FileObject directly; SetEndOfFile
  // and GetFileSize do the same.
  auto object = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!object) return INVALID_SET_FILE_POINTER;
  return object->SetPointer(distance, distance_high, move_method);
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!object) return FALSE;
  return object->SetEnd();
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  auto object = HandleTable::Instance().LookupAs<FileObject>(file);
  if (!object) return INVALID_FILE_SIZE;
  return object->Size(size_high);
}

BOOL DeleteFileA(LPCSTR file_name) {
  if (file_name == nullptr || file_name[0] == '\0') {
    SetLastError(file_name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Uses the same path conversion and error mapping as CreateFileA, so a missing directory and a
  // missing file stay distinguishable.
  const std::string path = winplat::HostPath(file_name);
  if (FileOps().unlink(path.c_str()) != 0) {
    SetLastError(winplat::OpenError(errno, path));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

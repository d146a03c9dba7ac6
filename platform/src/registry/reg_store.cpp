// The registry file: its place, cached reads and locked atomic rewrites.
#include "registry/reg_store.h"

#include "registry/reg_system.h"
#include "registry/reg_text.h"

#include <winplat/printable.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winplat {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) RegistryOps().close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

thread_local std::optional<RegistryParseError> t_last_parse_error;

// The last text read or written and its parse.
struct Cache {
  std::mutex mutex;
  std::string path;
  std::string text;
  std::shared_ptr<const RegKey> tree;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

void Remember(const std::string& path, std::string text, std::shared_ptr<const RegKey> tree) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.path = path;
  cache.text = std::move(text);
  cache.tree = std::move(tree);
}

void EnsureRoots(RegKey& tree) {
  tree.EnsureSubkey(kLocalMachineName);
  tree.EnsureSubkey(kCurrentUserName);
}

std::string ParentDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeDirectories(const std::string& dir) {
  struct stat st {};
  if (RegistryOps().stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = ParentDirectory(dir);
  if (parent != dir && !MakeDirectories(parent)) return false;
  return RegistryOps().mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

LONG ReadWhole(int fd, std::string& text) {
  text.clear();
  char buffer[16384];
  while (true) {
    ssize_t n = RegistryOps().read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ERROR_REGISTRY_IO_FAILED;
    if (n == 0) return ERROR_SUCCESS;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

StoreStatus Fail(LONG error) { return StoreStatus{error, std::nullopt}; }

StoreStatus ParseInto(const std::string& path, const std::string& text, RegKey& tree) {
  if (!text.empty()) {
    std::vector<RegTextOp> ops;
    if (auto error = ParseRegistryText(text, ops)) {
      RegistryParseError parse{path, error->line, error->message};
      t_last_parse_error = parse;
      return StoreStatus{static_cast<LONG>(ERROR_BADDB), parse};
    }
    ApplyRegistryText(tree, ops);
  }
  EnsureRoots(tree);
  t_last_parse_error.reset();
  return {};
}

// Reads the file at `path`; a missing file is an empty registry, not an
// error.
LONG ReadFile(const std::string& path, std::string& text) {
  text.clear();
  Fd fd(RegistryOps().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (fd.Get() < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
  return ReadWhole(fd.Get(), text);
}

LONG WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = RegistryOps().write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ERROR_REGISTRY_IO_FAILED;
    done += static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Writes the text beside the file and renames it over, so that a reader
// sees the old file or the new one, never a part.
LONG ReplaceFile(const std::string& path, const std::string& text) {
  const RegistrySystemOps& sys = RegistryOps();
  std::string temp = path + ".tmp";
  mode_t mode = 0644;
  struct stat st {};
  if (sys.stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  Fd fd(sys.open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.Get() < 0) return ERROR_REGISTRY_IO_FAILED;
  LONG error = WriteAll(fd.Get(), text);
  if (error == ERROR_SUCCESS && sys.fsync(fd.Get()) != 0) error = ERROR_REGISTRY_IO_FAILED;
  if (sys.close(fd.Release()) != 0 && error == ERROR_SUCCESS) error = ERROR_REGISTRY_IO_FAILED;
  if (error == ERROR_SUCCESS && sys.rename(temp.c_str(), path.c_str()) != 0) {
    error = ERROR_REGISTRY_IO_FAILED;
  }
  if (error != ERROR_SUCCESS) {
    sys.unlink(temp.c_str());
    return error;
  }
  // The rename is durable only once the directory is on disk too.
  Fd dir(sys.open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.Get() >= 0) sys.fsync(dir.Get());
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryParseError::ToString() const {
  return Printable(path) + ":" + std::to_string(line) + ": " + message;
}

std::string RegistryFilePath() {
  const char* explicit_path = std::getenv("RECVDEV_REGISTRY");
  if (explicit_path != nullptr && *explicit_path != '\0') return explicit_path;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // Relative XDG paths are to be ignored, as the base directory rules say.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/recvdev/registry.reg";
  const char* home = std::getenv("HOME");
  std::string home_dir = home != nullptr ? home : "";
  if (home_dir.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
      home_dir = pw->pw_dir;
    }
  }
  if (home_dir.empty()) return {};
  return home_dir + "/.config/recvdev/registry.reg";
}

std::optional<RegistryParseError> LastRegistryParseError() { return t_last_parse_error; }

StoreStatus RegistryStore::Snapshot(std::shared_ptr<const RegKey>& tree) {
  std::string path = RegistryFilePath();
  if (path.empty()) return Fail(ERROR_REGISTRY_IO_FAILED);
  std::string text;
  if (ReadFile(path, text) != ERROR_SUCCESS) return Fail(ERROR_REGISTRY_IO_FAILED);
  Cache& cache = TheCache();
  {
    // The file is always read; only the parse is saved when the bytes are
    // the same. File stamps alone cannot tell two quick rewrites apart.
    std::lock_guard lock(cache.mutex);
    if (cache.tree && cache.path == path && cache.text == text) {
      tree = cache.tree;
      t_last_parse_error.reset();
      return {};
    }
  }
  auto fresh = std::make_shared<RegKey>();
  StoreStatus status = ParseInto(path, text, *fresh);
  if (status.error != ERROR_SUCCESS) return status;
  Remember(path, std::move(text), fresh);
  tree = std::move(fresh);
  return {};
}

StoreStatus RegistryStore::Modify(const Change& change) {
  const std::string named = RegistryFilePath();
  if (named.empty()) return Fail(ERROR_REGISTRY_IO_FAILED);
  std::string path = named;
  // A registry reached through a symbolic link is changed where it really
  // is: the rename replaces the file, not the link, and every writer locks
  // the same lock file whichever way it names the file.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  if (!MakeDirectories(ParentDirectory(path))) return Fail(ERROR_REGISTRY_IO_FAILED);
  std::string lock_path = path + ".lock";
  Fd lock(RegistryOps().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.Get() < 0) return Fail(ERROR_REGISTRY_IO_FAILED);
  // flock belongs to this open file description, so threads of one process
  // exclude each other just as processes do. It is dropped when `lock`
  // closes.
  while (RegistryOps().flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(ERROR_REGISTRY_IO_FAILED);
  }
  std::string text;
  if (ReadFile(path, text) != ERROR_SUCCESS) return Fail(ERROR_REGISTRY_IO_FAILED);
  auto tree = std::make_shared<RegKey>();
  StoreStatus status = ParseInto(path, text, *tree);
  if (status.error != ERROR_SUCCESS) return status;
  bool changed = false;
  if (LONG error = change(*tree, changed); error != ERROR_SUCCESS) return Fail(error);
  if (!changed) return {};
  std::string new_text = FormatRegistry(*tree);
  if (LONG error = ReplaceFile(path, new_text); error != ERROR_SUCCESS) return Fail(error);
  Remember(named, std::move(new_text), tree);
  return {};
}

}  // namespace winplat

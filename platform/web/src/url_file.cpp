// The URL file: written 0600 under the user's runtime (or cache) directory, removed when the host goes or the process exits.
#include "url_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace winplat::web {

namespace {

// Writes the page's URL to a per-process file and remembers the path, so that it can be unlinked
// by RemoveUrlFile or, failing that, at normal exit. Both ways take the same mutex and work on the
// same set of paths. A path enters the set after its file is completely written, and the exit
// handler is registered once, on the first such write.
struct Written {
  std::mutex mutex;
  std::set<std::string> paths;
};

// Process singleton: what is left to remove at exit.
Written& Files() {
  // Left allocated on purpose: the exit handler and late destructors may still use it while other
  // statics are being destroyed.
  static auto* files = new Written();
  return *files;
}

void RemoveAllAtExit() {
  Written& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  for (const std::string& path : files.paths) unlink(path.c_str());
  files.paths.clear();
}

// Takes the first variable that holds an absolute path; a relative or empty one counts as unset.
std::string BaseDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') return runtime;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') return cache;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home) + "/.cache";
  return {};
}

// An existing entry is accepted if it is a directory owned by this user; lstat makes a symlink
// fail the test.
bool MakePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

}  // namespace

std::string WriteUrlFile(const std::string& url, std::string& error) {
  const std::string base = BaseDirectory();
  if (base.empty()) {
    error = "no runtime or cache directory";
    return {};
  }
  if (!MakePrivateDirectory(base) || !MakePrivateDirectory(base + "/recvdev")) {
    error = "cannot make " + base + "/recvdev: " + std::strerror(errno);
    return {};
  }
  const std::string path = base + "/recvdev/web-" + std::to_string(getpid()) + ".url";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return {};
  }
  // The mode given to open applies just to a newly created file, so a leftover one is set to 0600
  // here.
  fchmod(fd, 0600);
  const std::string line = url + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!written) {
    unlink(path.c_str());
    error = "cannot write " + path;
    return {};
  }
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(RemoveAllAtExit); });
  Written& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  files.paths.insert(path);
  return path;
}

void RemoveUrlFile(const std::string& path) {
  if (path.empty()) return;
  Written& files = Files();
  std::lock_guard<std::mutex> guard(files.mutex);
  unlink(path.c_str());
  files.paths.erase(path);
}

}  // namespace winplat::web

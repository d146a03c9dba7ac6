// Setup's logical disks: the directory each one stands for, process-wide.
#include <winplat/setup.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

// Paths of the original's fixed-size buffers.
constexpr std::size_t kMaxPath = 260;

std::mutex g_mutex;
std::map<WORD, std::string> g_disks;

}  // namespace

namespace winplat {

std::string SetupLogicalDiskPath(WORD disk) {
  std::lock_guard lock(g_mutex);
  auto found = g_disks.find(disk);
  return found == g_disks.end() ? std::string() : found->second;
}

}  // namespace winplat

extern "C" RETERR SetupSetLogicalDiskPath(WORD disk, LPCSTR path) {
  if (path != nullptr && strnlen(path, kMaxPath) >= kMaxPath) return SETUP_ERR_INVALID_PARAMETER;
  std::lock_guard lock(g_mutex);
  if (path == nullptr || path[0] == '\0') {
    g_disks.erase(disk);
  } else {
    g_disks[disk] = path;
  }
  return SETUP_OK;
}

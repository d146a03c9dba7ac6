// The process's table of device node handles.
#include "setup/devnode_table.h"

#include "setup/inf_file.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace winplat::setup {

namespace {

struct DevnodeTable {
  std::mutex mutex;
  std::vector<std::string> ids;                      // handle - 1 -> device ID
  std::unordered_map<std::string, DEVNODE> handles;  // lower-case ID -> handle
};

DevnodeTable& Table() {
  static DevnodeTable table;
  return table;
}

}  // namespace

DEVNODE DevnodeFor(std::string_view device_id) {
  DevnodeTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto [found, added] = table.handles.emplace(LowerName(device_id), 0);
  if (added) {
    table.ids.emplace_back(device_id);
    found->second = static_cast<DEVNODE>(table.ids.size());
  }
  return found->second;
}

std::optional<std::string> DeviceIdOf(DEVNODE devnode) {
  DevnodeTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (devnode == 0 || devnode > table.ids.size()) return std::nullopt;
  return table.ids[devnode - 1];
}

}  // namespace winplat::setup

// The driver index: the models of the INF files on logical disk 0, by hardware ID.
#include "setup/device_records.h"
#include "setup/inf_loader.h"

#include <winplat/setup.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace {

struct DriverIndex {
  std::mutex mutex;
  bool built = false;
  std::map<std::string, std::string> inf_by_hardware_id;  // lower-case ID -> INF path
};

DriverIndex& Index() {
  static DriverIndex index;
  return index;
}

}  // namespace

using namespace winplat;
using namespace winplat::setup;

extern "C" {

RETERR SetupBuildDriverIndex(WORD how) {
  DriverIndex& index = Index();
  {
    std::lock_guard lock(index.mutex);
    if (how == 0 && index.built) return SETUP_OK;
  }
  std::map<std::string, std::string> found;
  const std::string directory = SetupLogicalDiskPath(0);
  std::error_code error;
  if (!directory.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
      if (LowerName(entry.path().extension().string()) != ".inf") continue;
      std::shared_ptr<const InfFile> inf;
      std::string full_path;
      // A broken INF among the others is left out, not fatal.
      if (LoadInf(entry.path().string(), inf, full_path) != SETUP_OK) continue;
      const InfSection* manufacturers = inf->Section("Manufacturer");
      if (manufacturers == nullptr) continue;
      for (const InfLine& maker : manufacturers->lines) {
        const InfSection* models = inf->Section(maker.Field(0));
        if (models == nullptr) continue;
        for (const InfLine& model : models->lines) {
          if (model.has_key && !model.Field(1).empty()) found.emplace(LowerName(model.Field(1)), full_path);
        }
      }
    }
  }
  std::lock_guard lock(index.mutex);
  index.inf_by_hardware_id = std::move(found);
  index.built = true;
  return SETUP_OK;
}

RETERR SetupFindIndexedDriver(DEVICE_INFO* record, LPCSTR hardware_id) {
  if (record == nullptr || hardware_id == nullptr || hardware_id[0] == '\0') return SETUP_ERR_INVALID_PARAMETER;
  std::string inf_path;
  {
    DriverIndex& index = Index();
    std::lock_guard lock(index.mutex);
    auto found = index.inf_by_hardware_id.find(LowerName(hardware_id));
    if (found == index.inf_by_hardware_id.end()) return SETUP_ERR_NO_DRIVER;
    inf_path = found->second;
  }
  return SetupSelectInfDriver(record, inf_path.c_str(), hardware_id);
}

}  // extern "C"

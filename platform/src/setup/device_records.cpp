// Setup's own records and drivers: allocation, ownership, driver selection from an INF.
#include "setup/device_records.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace winplat::setup {

namespace {

struct Owned {
  std::mutex mutex;
  std::unordered_set<const DEVICE_INFO*> records;
  std::unordered_map<const DRIVER_NODE*, const DEVICE_INFO*> drivers;  // driver -> owning record
};

Owned& Ownership() {
  static Owned owned;
  return owned;
}

// Frees the record's driver if the record owns it; `owned` is locked.
void DropDriver(Owned& owned, DEVICE_INFO* record) {
  DRIVER_NODE* driver = record->lpSelectedDriver;
  auto found = owned.drivers.find(driver);
  if (driver == nullptr || found == owned.drivers.end() || found->second != record) return;
  owned.drivers.erase(found);
  GlobalDeleteAtom(driver->atInfFileName);
  delete driver;
  record->lpSelectedDriver = nullptr;
  if (record->atDriverPath != 0) GlobalDeleteAtom(record->atDriverPath);
  record->atDriverPath = 0;
}

bool Fits(const std::string& text, std::size_t field) { return text.size() < field; }

}  // namespace

DEVICE_INFO* NewRecord() {
  auto* record = new DEVICE_INFO{};
  record->cbSize = SETUP_DEVICE_INFO_SIZE;
  Owned& owned = Ownership();
  std::lock_guard lock(owned.mutex);
  owned.records.insert(record);
  return record;
}

bool IsSetupRecord(const DEVICE_INFO* record) {
  Owned& owned = Ownership();
  std::lock_guard lock(owned.mutex);
  return owned.records.count(record) == 1;
}

void FreeRecord(DEVICE_INFO* record) {
  Owned& owned = Ownership();
  std::lock_guard lock(owned.mutex);
  if (owned.records.erase(record) == 0) return;
  DropDriver(owned, record);
  delete record;
}

bool SelectDriver(DEVICE_INFO* record, const DriverChoice& choice) {
  if (!Fits(choice.description, SETUP_LINE_LEN) || !Fits(choice.manufacturer, SETUP_LINE_LEN) ||
      !Fits(choice.section, SETUP_LINE_LEN) || !Fits(choice.hardware_id, SETUP_DEVICE_ID_LEN)) {
    return false;
  }
  const std::string directory = std::filesystem::path(choice.inf_path).parent_path().string();
  ATOM inf_atom = GlobalAddAtomA(choice.inf_path.c_str());
  if (inf_atom == 0) return false;
  ATOM directory_atom = GlobalAddAtomA(directory.c_str());
  if (directory_atom == 0) {
    GlobalDeleteAtom(inf_atom);
    return false;
  }
  auto* driver = new DRIVER_NODE{};
  driver->cbSize = sizeof(DRIVER_NODE);
  CopyCut(driver->szDescription, choice.description);
  CopyCut(driver->szMfgName, choice.manufacturer);
  CopyCut(driver->szSectionName, choice.section);
  CopyCut(driver->szHardwareID, choice.hardware_id);
  driver->atInfFileName = inf_atom;
  Owned& owned = Ownership();
  std::lock_guard lock(owned.mutex);
  DropDriver(owned, record);
  owned.drivers.emplace(driver, record);
  record->lpSelectedDriver = driver;
  record->atDriverPath = directory_atom;
  return true;
}

bool FindModel(const InfFile& inf, std::string_view hardware_id, DriverChoice& choice) {
  const InfSection* manufacturers = inf.Section("Manufacturer");
  if (manufacturers == nullptr) return false;
  const std::string wanted = LowerName(hardware_id);
  for (const InfLine& maker : manufacturers->lines) {
    // "%Mfg% = ModelsSection": a line without a key names the section alone.
    const std::string& models_name = maker.Field(0);
    const InfSection* models = inf.Section(models_name);
    if (models == nullptr) continue;
    for (const InfLine& model : models->lines) {
      // "Description = InstallSection, HardwareID[, compatible IDs...]"
      if (!model.has_key || model.Field(0).empty()) continue;
      if (!wanted.empty() && LowerName(model.Field(1)) != wanted) continue;
      choice.description = model.key;
      choice.manufacturer = maker.has_key ? maker.key : models_name;
      choice.section = model.Field(0);
      choice.hardware_id = model.Field(1);
      return true;
    }
  }
  return false;
}

}  // namespace winplat::setup

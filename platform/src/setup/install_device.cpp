// SetupInstallDevice: a device's node, software key and the INF's registry values, in one registry change.
#include "setup/add_reg.h"
#include "setup/device_records.h"
#include "setup/devnode_table.h"
#include "setup/inf_loader.h"
#include "setup/registry_layout.h"
#include "setup/tree_ops.h"

#include <winplat/setup.h>

#include <cstdio>

namespace winplat::setup {

namespace {

constexpr LONG kAbandoned = 1;
constexpr int kInstances = 10000;

// The first "NNNN" not yet a subkey of `parent` (null: none exist yet).
std::optional<std::string> FreeInstance(const RegKey* parent) {
  for (int n = 0; n < kInstances; ++n) {
    char name[8];
    std::snprintf(name, sizeof(name), "%04d", n);
    if (parent == nullptr || parent->FindSubkey(name) == nullptr) return std::string(name);
  }
  return std::nullopt;
}

// Everything read from the INF before the registry is touched.
struct InstallPlan {
  std::string class_name;
  std::string inf_path;
  std::string section;
  std::string driver_desc;
  std::string device_desc;
  std::string hardware_id;
  std::string manufacturer;
  std::vector<AddRegEntry> class_entries;   // [ClassInstall], HKR = class key
  std::vector<AddRegEntry> device_entries;  // install section, HKR = software key
  std::optional<std::string> device_id;     // the record's node, if it has one
};

RETERR Plan(const DEVICE_INFO& record, InstallPlan& plan) {
  const DRIVER_NODE* driver = record.lpSelectedDriver;
  if (driver == nullptr) return SETUP_ERR_BAD_DEVICE_INFO;
  plan.class_name = FieldText(record.szClassName);
  if (!IsKeyName(plan.class_name)) return SETUP_ERR_BAD_DEVICE_INFO;
  char inf_path[256] = {};
  if (GlobalGetAtomNameA(driver->atInfFileName, inf_path, sizeof(inf_path)) == 0) return SETUP_ERR_BAD_DEVICE_INFO;
  if (record.dnDevnode != 0) {
    plan.device_id = DeviceIdOf(record.dnDevnode);
    if (!plan.device_id) return SETUP_ERR_BAD_DEVICE_INFO;
  }
  std::shared_ptr<const InfFile> inf;
  if (RETERR result = LoadInf(inf_path, inf, plan.inf_path); result != SETUP_OK) return result;
  plan.section = FieldText(driver->szSectionName);
  const InfSection* install = inf->Section(plan.section);
  if (install == nullptr) {
    SetLastInfError(plan.inf_path + ": no install section [" + plan.section + "]");
    return SETUP_ERR_INF_NO_SECTION;
  }
  std::string error;
  if (!CollectAddReg(*inf, *install, plan.inf_path, plan.device_entries, error)) {
    SetLastInfError(error);
    return SETUP_ERR_INF_MALFORMED;
  }
  if (const InfSection* class_install = inf->Section("ClassInstall")) {
    if (!CollectAddReg(*inf, *class_install, plan.inf_path, plan.class_entries, error)) {
      SetLastInfError(error);
      return SETUP_ERR_INF_MALFORMED;
    }
  }
  plan.driver_desc = FieldText(driver->szDescription);
  plan.device_desc = record.szDescription[0] != '\0' ? FieldText(record.szDescription) : plan.driver_desc;
  plan.hardware_id = FieldText(driver->szHardwareID);
  plan.manufacturer = FieldText(driver->szMfgName);
  return SETUP_OK;
}

// The change itself, on the tree under the registry's lock. Instance
// numbers are chosen here, so two installs at once never take the same one.
RETERR Apply(RegKey& tree, const InstallPlan& plan, std::string& device_id) {
  const std::string class_path = ClassKeyPath(plan.class_name);
  RegKey* class_key = FindHklm(tree, class_path);
  if (class_key == nullptr) {
    EnsureHklm(tree, class_path);
    ApplyAddReg(tree, class_path, plan.class_entries);
    class_key = FindHklm(tree, class_path);
  }
  // The class as the registry spells it, so that "DRIVER" matches its key.
  const std::string class_name = class_key->Name();

  RegKey* hardware = nullptr;
  if (plan.device_id) {
    device_id = *plan.device_id;
    hardware = FindHklm(tree, HardwareKeyPath(device_id));
    if (hardware == nullptr) return SETUP_ERR_BAD_DEVICE_INFO;
  } else {
    const std::string root_class = std::string(kEnumKey) + "\\" + std::string(kRootEnumerator) + "\\" + class_name;
    std::optional<std::string> instance = FreeInstance(FindHklm(tree, root_class));
    if (!instance) return SETUP_ERR_GENERAL;
    device_id = std::string(kRootEnumerator) + "\\" + class_name + "\\" + *instance;
    hardware = &EnsureHklm(tree, HardwareKeyPath(device_id));
  }

  // A node installed before keeps its software key.
  std::string driver;
  if (std::optional<std::string> existing = TextValue(*hardware, kDriverValue);
      existing && existing->find('\\') != std::string::npos && FindHklm(tree, SoftwareKeyPath(*existing)) != nullptr) {
    driver = *existing;
  } else {
    std::optional<std::string> instance = FreeInstance(class_key);
    if (!instance) return SETUP_ERR_GENERAL;
    driver = class_name + "\\" + *instance;
  }
  const std::string software_path = SoftwareKeyPath(driver);
  RegKey& software = EnsureHklm(tree, software_path);
  SetText(software, kDriverDescValue, plan.driver_desc);
  SetText(software, kInfPathValue, plan.inf_path);
  SetText(software, kInfSectionValue, plan.section);
  ApplyAddReg(tree, software_path, plan.device_entries);

  // Found again: the AddReg lines may have created keys beside it.
  hardware = FindHklm(tree, HardwareKeyPath(device_id));
  SetText(*hardware, kClassValue, class_name);
  SetText(*hardware, kDeviceDescValue, plan.device_desc);
  if (!plan.hardware_id.empty()) SetText(*hardware, kHardwareIdValue, plan.hardware_id);
  if (!plan.manufacturer.empty()) SetText(*hardware, kMfgValue, plan.manufacturer);
  SetText(*hardware, kDriverValue, driver);
  return SETUP_OK;
}

}  // namespace

}  // namespace winplat::setup

using namespace winplat;
using namespace winplat::setup;

extern "C" RETERR SetupInstallDevice(DEVICE_INFO* record) {
  if (record == nullptr || record->cbSize != SETUP_DEVICE_INFO_SIZE) return SETUP_ERR_INVALID_PARAMETER;
  InstallPlan plan;
  if (RETERR result = Plan(*record, plan); result != SETUP_OK) return result;
  RETERR result = SETUP_OK;
  std::string device_id;
  StoreStatus status = RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
    result = Apply(tree, plan, device_id);
    if (result != SETUP_OK) return kAbandoned;
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != SETUP_OK) return result;
  if (status.error != ERROR_SUCCESS) return SETUP_ERR_REGISTRY;
  record->dnDevnode = DevnodeFor(device_id);
  record->hRegKey = HKEY_LOCAL_MACHINE;
  CopyCut(record->szRegSubkey, HardwareKeyPath(device_id));
  return SETUP_OK;
}

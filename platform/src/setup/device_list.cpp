// Setup's record services: making a record, selecting its driver from an INF, device lists and their release.
#include "setup/device_records.h"
#include "setup/devnode_table.h"
#include "setup/inf_loader.h"
#include "setup/registry_layout.h"
#include "setup/tree_ops.h"

#include <winplat/setup.h>

namespace winplat::setup {

namespace {

bool FitsField(LPCSTR text, std::size_t field) { return text == nullptr || strnlen(text, field) < field; }

// The record for one hardware key of the class, or null when it is not to
// be listed.
DEVICE_INFO* ListedRecord(const RegKey& tree, const RegKey& hardware, const std::string& device_id, HWND parent,
                          DWORD flags) {
  std::optional<std::string> driver = TextValue(hardware, kDriverValue);
  const RegKey* software = driver && driver->find('\\') != std::string::npos ? FindHklm(tree, SoftwareKeyPath(*driver))
                                                                           : nullptr;
  if ((flags & SETUP_LIST_INSTALLED) != 0 && software == nullptr) return nullptr;
  DEVICE_INFO* record = NewRecord();
  CopyCut(record->szDescription, TextValue(hardware, kDeviceDescValue).value_or(""));
  CopyCut(record->szClassName, TextValue(hardware, kClassValue).value_or(""));
  CopyCut(record->szRegSubkey, HardwareKeyPath(device_id));
  record->dnDevnode = DevnodeFor(device_id);
  record->hRegKey = HKEY_LOCAL_MACHINE;
  record->hwndParent = parent;
  if (software != nullptr) {
    std::optional<std::string> inf_path = TextValue(*software, kInfPathValue);
    if (inf_path && !inf_path->empty()) {
      // What setup wrote at install time stands in for the INF's model.
      DriverChoice choice{TextValue(*software, kDriverDescValue).value_or(""),
                          TextValue(hardware, kMfgValue).value_or(""),
                          TextValue(*software, kInfSectionValue).value_or(""),
                          TextValue(hardware, kHardwareIdValue).value_or(""), *inf_path};
      SelectDriver(record, choice);
    }
  }
  return record;
}

}  // namespace

}  // namespace winplat::setup

using namespace winplat;
using namespace winplat::setup;

extern "C" {

RETERR SetupCreateDeviceInfo(LPCSTR description, DWORD devnode, LPCSTR class_name, HWND parent,
                             DEVICE_INFO** record) {
  if (record == nullptr) return SETUP_ERR_INVALID_PARAMETER;
  *record = nullptr;
  if (!FitsField(description, SETUP_LINE_LEN) || !FitsField(class_name, SETUP_CLASS_NAME_LEN)) {
    return SETUP_ERR_INVALID_PARAMETER;
  }
  DEVICE_INFO* made = NewRecord();
  CopyCut(made->szDescription, description == nullptr ? "" : description);
  CopyCut(made->szClassName, class_name == nullptr ? "" : class_name);
  made->dnDevnode = devnode;
  made->hwndParent = parent;
  if (std::optional<std::string> device_id = DeviceIdOf(devnode)) {
    made->hRegKey = HKEY_LOCAL_MACHINE;
    CopyCut(made->szRegSubkey, HardwareKeyPath(*device_id));
  }
  *record = made;
  return SETUP_OK;
}

RETERR SetupSelectInfDriver(DEVICE_INFO* record, LPCSTR inf_path, LPCSTR hardware_id) {
  if (record == nullptr || inf_path == nullptr || !IsSetupRecord(record)) return SETUP_ERR_INVALID_PARAMETER;
  std::shared_ptr<const InfFile> inf;
  std::string full_path;
  if (RETERR result = LoadInf(inf_path, inf, full_path); result != SETUP_OK) return result;
  DriverChoice choice;
  if (!FindModel(*inf, hardware_id == nullptr ? "" : hardware_id, choice)) return SETUP_ERR_NO_DRIVER;
  choice.inf_path = full_path;
  if (!SelectDriver(record, choice)) return SETUP_ERR_INVALID_PARAMETER;
  if (record->szDescription[0] == '\0') CopyCut(record->szDescription, choice.description);
  if (record->szClassName[0] == '\0') {
    const InfLine* version_class = inf->Key("Version", "Class");
    if (version_class != nullptr) CopyCut(record->szClassName, version_class->Value());
  }
  return SETUP_OK;
}

RETERR SetupGetClassDevices(DEVICE_INFO** list, LPCSTR class_name, LPCSTR enumerator, HWND parent, DWORD flags) {
  if (list == nullptr) return SETUP_ERR_INVALID_PARAMETER;
  *list = nullptr;
  if (class_name == nullptr || class_name[0] == '\0') return SETUP_ERR_INVALID_PARAMETER;
  std::shared_ptr<const RegKey> tree = RegistrySnapshot();
  if (tree == nullptr) return SETUP_ERR_REGISTRY;
  const RegKey* enum_key = FindHklm(*tree, kEnumKey);
  if (enum_key == nullptr) return SETUP_ERR_NO_DEVICES;
  DEVICE_INFO* head = nullptr;
  DEVICE_INFO** tail = &head;
  for (const auto& bus : enum_key->Subkeys()) {
    if (enumerator != nullptr && !NamesEqual(bus->Name(), enumerator)) continue;
    for (const auto& device : bus->Subkeys()) {
      for (const auto& instance : device->Subkeys()) {
        std::optional<std::string> node_class = TextValue(*instance, kClassValue);
        if (!node_class || !NamesEqual(*node_class, class_name)) continue;
        const std::string device_id = bus->Name() + "\\" + device->Name() + "\\" + instance->Name();
        if (!IsDeviceId(device_id)) continue;
        DEVICE_INFO* record = ListedRecord(*tree, *instance, device_id, parent, flags);
        if (record == nullptr) continue;
        *tail = record;
        tail = &record->lpNextDi;
      }
    }
  }
  if (head == nullptr) return SETUP_ERR_NO_DEVICES;
  *list = head;
  return SETUP_OK;
}

RETERR SetupDestroyDeviceList(DEVICE_INFO* list) {
  if (list == nullptr || !IsSetupRecord(list)) return SETUP_ERR_INVALID_PARAMETER;
  while (list != nullptr) {
    DEVICE_INFO* next = list->lpNextDi;
    FreeRecord(list);
    list = next;
  }
  return SETUP_OK;
}

}  // extern "C"

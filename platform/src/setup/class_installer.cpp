// SetupCallClassInstaller: the class key's installer, loaded once, and setup's default action.
#include "setup/device_records.h"
#include "setup/devnode_table.h"
#include "setup/inf_file.h"
#include "setup/registry_layout.h"
#include "setup/tree_ops.h"

#include <winplat/module.h>
#include <winplat/registry.h>
#include <winplat/setup.h>

#include <map>
#include <mutex>

namespace winplat::setup {

namespace {

constexpr const char* kOtherClass = "OTHER";
constexpr const char* kInstallerExport = "CLASSINSTALL";
constexpr LONG kAbandoned = 1;

// Class installers stay loaded, as setup keeps them, until
// SetupFreeClassInstallers; keyed by lower-case file name.
struct LoadedInstallers {
  std::mutex mutex;
  std::map<std::string, std::pair<HMODULE, SETUP_CLASS_INSTALLER>> modules;
};

LoadedInstallers& Installers() {
  static LoadedInstallers installers;
  return installers;
}

// The class key's "Installer" file name; empty when there is none.
std::string InstallerName(const std::string& class_name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassKeyPath(class_name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return {};
  }
  char name[261] = {};
  DWORD type = 0;
  DWORD size = sizeof(name) - 1;
  LONG error = RegQueryValueExA(key, kInstallerValue, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::string(name, strnlen(name, size));
}

SETUP_CLASS_INSTALLER InstallerFor(const std::string& class_name) {
  const std::string file = InstallerName(class_name);
  if (file.empty()) return nullptr;
  LoadedInstallers& installers = Installers();
  {
    std::lock_guard lock(installers.mutex);
    auto found = installers.modules.find(LowerName(file));
    if (found != installers.modules.end()) return found->second.second;
  }
  // Loaded outside the lock: the library's start-up may call setup itself.
  UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(file.c_str());
  SetErrorMode(mode);
  if (module == nullptr) return nullptr;
  auto entry = reinterpret_cast<SETUP_CLASS_INSTALLER>(GetProcAddress(module, kInstallerExport));
  if (entry == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  std::lock_guard lock(installers.mutex);
  auto [found, added] = installers.modules.emplace(LowerName(file), std::make_pair(module, entry));
  // Another thread loaded it meanwhile: keep one reference.
  if (!added) FreeLibrary(module);
  return found->second.second;
}

// An "OTHER" device is only recorded as such under its node.
RETERR RecordOtherDevice(const DEVICE_INFO& record) {
  std::optional<std::string> device_id = DeviceIdOf(record.dnDevnode);
  if (!device_id) return SETUP_ERR_BAD_DEVICE_INFO;
  RETERR result = SETUP_OK;
  StoreStatus status = RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
    RegKey* hardware = FindHklm(tree, HardwareKeyPath(*device_id));
    if (hardware == nullptr) {
      result = SETUP_ERR_BAD_DEVICE_INFO;
      return kAbandoned;
    }
    SetText(*hardware, kClassValue, kOtherClass);
    if (record.szDescription[0] != '\0') SetText(*hardware, kDeviceDescValue, FieldText(record.szDescription));
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != SETUP_OK) return result;
  return status.error == ERROR_SUCCESS ? SETUP_OK : SETUP_ERR_REGISTRY;
}

RETERR DefaultAction(WORD request, DEVICE_INFO* record, bool other) {
  switch (request) {
    case SETUP_REQ_INSTALL_DEVICE:
      return other ? RecordOtherDevice(*record) : SetupInstallDevice(record);
    case SETUP_REQ_REMOVE:
      switch (CmRemoveDevnode(record->dnDevnode, 0)) {
        case CR_SUCCESS: return SETUP_OK;
        case CR_NO_SUCH_DEVNODE: return SETUP_ERR_BAD_DEVICE_INFO;
        default: return SETUP_ERR_REGISTRY;
      }
    default:
      return SETUP_OK;
  }
}

}  // namespace

}  // namespace winplat::setup

using namespace winplat;
using namespace winplat::setup;

extern "C" {

RETERR SetupCallClassInstaller(WORD request, DEVICE_INFO* record) {
  if (record == nullptr || record->cbSize != SETUP_DEVICE_INFO_SIZE) return SETUP_ERR_INVALID_PARAMETER;
  const std::string class_name = FieldText(record->szClassName);
  const bool other = NamesEqual(class_name, kOtherClass);
  if (!other && IsKeyName(class_name)) {
    if (SETUP_CLASS_INSTALLER installer = InstallerFor(class_name)) {
      RETERR result = installer(request, record);
      if (result != SETUP_ERR_DO_DEFAULT) return result;
    }
  }
  return DefaultAction(request, record, other);
}

RETERR SetupFreeClassInstallers() {
  std::map<std::string, std::pair<HMODULE, SETUP_CLASS_INSTALLER>> modules;
  {
    LoadedInstallers& installers = Installers();
    std::lock_guard lock(installers.mutex);
    modules.swap(installers.modules);
  }
  for (auto& [name, module] : modules) FreeLibrary(module.first);
  return SETUP_OK;
}

}  // extern "C"

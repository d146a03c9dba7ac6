// The Configuration Manager: device nodes in HKLM\ENUM, their hardware and software keys' values.
#include "setup/devnode_table.h"
#include "setup/inf_loader.h"
#include "setup/registry_layout.h"
#include "setup/tree_ops.h"

#include <winplat/registry.h>
#include <winplat/setup.h>

#include <cstring>

namespace winplat::setup {

namespace {

// Aborts a locked change; the reason travels in the caller's own result.
constexpr LONG kAbandoned = 1;

// The registry path of the key a value call reaches.
CONFIGRET NodeKeyPath(DEVNODE devnode, ULONG flags, std::string& path) {
  if (flags != CM_REGISTRY_HARDWARE && flags != CM_REGISTRY_SOFTWARE) return CR_INVALID_FLAG;
  std::optional<std::string> device_id = DeviceIdOf(devnode);
  if (!device_id) return CR_NO_SUCH_DEVNODE;
  path = HardwareKeyPath(*device_id);
  HKEY key = nullptr;
  LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (error == ERROR_FILE_NOT_FOUND) return CR_NO_SUCH_DEVNODE;
  if (error != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
  RegCloseKey(key);
  if (flags == CM_REGISTRY_SOFTWARE) {
    std::optional<std::string> driver = ReadDriverValue(path);
    if (!driver) return CR_NO_SUCH_REGISTRY_KEY;
    path = SoftwareKeyPath(*driver);
  }
  return CR_SUCCESS;
}

bool IsSubkey(LPCSTR subkey) { return subkey != nullptr && subkey[0] != '\0'; }

}  // namespace

}  // namespace winplat::setup

using namespace winplat;
using namespace winplat::setup;

extern "C" {

CONFIGRET CmLocateDevnode(DEVNODE* devnode, LPCSTR device_id, ULONG flags) {
  if (devnode == nullptr || device_id == nullptr) return CR_INVALID_POINTER;
  *devnode = 0;
  if (flags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;
  if (!IsDeviceId(device_id)) return CR_INVALID_DEVICE_ID;
  std::shared_ptr<const RegKey> tree = RegistrySnapshot();
  if (tree == nullptr) return CR_REGISTRY_ERROR;
  const RegKey* enum_key = FindHklm(*tree, kEnumKey);
  std::vector<std::string> parts;
  SplitKeyPath(device_id, parts);
  // The handle is made for the ID as the registry spells it.
  std::string spelled;
  const RegKey* key = enum_key;
  for (const std::string& part : parts) {
    key = key == nullptr ? nullptr : key->FindSubkey(part);
    if (key == nullptr) return CR_NO_SUCH_DEVNODE;
    spelled += (spelled.empty() ? "" : "\\") + key->Name();
  }
  *devnode = DevnodeFor(spelled);
  return CR_SUCCESS;
}

CONFIGRET CmReadRegistryValue(DEVNODE devnode, LPCSTR subkey, LPCSTR value_name, ULONG expected_type,
                              LPVOID buffer, ULONG* length, ULONG flags) {
  if (value_name == nullptr || length == nullptr || (buffer == nullptr && *length > 0)) return CR_INVALID_POINTER;
  std::string path;
  if (CONFIGRET result = NodeKeyPath(devnode, flags, path); result != CR_SUCCESS) return result;
  if (IsSubkey(subkey)) path += std::string("\\") + subkey;
  HKEY key = nullptr;
  LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_BAD_PATHNAME) return CR_NO_SUCH_REGISTRY_KEY;
  if (error != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
  DWORD type = 0;
  DWORD size = 0;
  error = RegQueryValueExA(key, value_name, nullptr, &type, nullptr, &size);
  CONFIGRET result = CR_SUCCESS;
  if (error == ERROR_FILE_NOT_FOUND) {
    result = CR_NO_SUCH_VALUE;
  } else if (error != ERROR_SUCCESS) {
    result = CR_REGISTRY_ERROR;
  } else if (expected_type != REG_NONE && type != expected_type) {
    result = CR_WRONG_TYPE;
  } else if (size > *length) {
    *length = size;
    result = CR_BUFFER_SMALL;
  } else {
    error = RegQueryValueExA(key, value_name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size);
    result = error == ERROR_SUCCESS ? CR_SUCCESS : error == ERROR_MORE_DATA ? CR_BUFFER_SMALL : CR_REGISTRY_ERROR;
    *length = size;
  }
  RegCloseKey(key);
  return result;
}

CONFIGRET CmWriteRegistryValue(DEVNODE devnode, LPCSTR subkey, LPCSTR value_name, ULONG type, LPCVOID data,
                               ULONG length, ULONG flags) {
  if (value_name == nullptr || (data == nullptr && length > 0)) return CR_INVALID_POINTER;
  std::string path;
  if (CONFIGRET result = NodeKeyPath(devnode, flags, path); result != CR_SUCCESS) return result;
  HKEY node_key = nullptr;
  // Opened, not created: a write never brings a removed node back.
  LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &node_key);
  if (error == ERROR_FILE_NOT_FOUND) return flags == CM_REGISTRY_SOFTWARE ? CR_NO_SUCH_REGISTRY_KEY : CR_NO_SUCH_DEVNODE;
  if (error != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
  HKEY key = node_key;
  if (IsSubkey(subkey)) {
    error = RegCreateKeyExA(node_key, subkey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegCloseKey(node_key);
    if (error == ERROR_BAD_PATHNAME || error == ERROR_INVALID_PARAMETER) return CR_NO_SUCH_REGISTRY_KEY;
    if (error != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
  }
  error = RegSetValueExA(key, value_name, 0, type, static_cast<const BYTE*>(data), length);
  RegCloseKey(key);
  if (error == ERROR_KEY_DELETED) return CR_NO_SUCH_DEVNODE;
  return error == ERROR_SUCCESS ? CR_SUCCESS : CR_REGISTRY_ERROR;
}

CONFIGRET CmCreateDevnode(DEVNODE* devnode, LPCSTR device_id, ULONG flags) {
  if (devnode == nullptr || device_id == nullptr) return CR_INVALID_POINTER;
  *devnode = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  if (!IsDeviceId(device_id)) return CR_INVALID_DEVICE_ID;
  CONFIGRET result = CR_SUCCESS;
  const std::string path = HardwareKeyPath(device_id);
  StoreStatus status = RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
    if (FindHklm(tree, path) != nullptr) {
      result = CR_ALREADY_SUCH_DEVNODE;
      return kAbandoned;
    }
    EnsureHklm(tree, path);
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != CR_SUCCESS) return result;
  if (status.error != ERROR_SUCCESS) return CR_REGISTRY_ERROR;
  return CmLocateDevnode(devnode, device_id, CM_LOCATE_DEVNODE_NORMAL);
}

CONFIGRET CmRemoveDevnode(DEVNODE devnode, ULONG flags) {
  if (flags != 0) return CR_INVALID_FLAG;
  std::optional<std::string> device_id = DeviceIdOf(devnode);
  if (!device_id) return CR_NO_SUCH_DEVNODE;
  const std::string path = HardwareKeyPath(*device_id);
  CONFIGRET result = CR_SUCCESS;
  StoreStatus status = RegistryStore::Modify([&](RegKey& tree, bool& changed) -> LONG {
    const RegKey* hardware = FindHklm(tree, path);
    if (hardware == nullptr) {
      result = CR_NO_SUCH_DEVNODE;
      return kAbandoned;
    }
    if (std::optional<std::string> driver = TextValue(*hardware, kDriverValue); driver && !driver->empty()) {
      std::size_t slash = driver->find('\\');
      // Only an instance below a class is a software key; a "DRIVER" naming
      // a class key itself would take the class with it.
      if (slash != std::string::npos && slash + 1 < driver->size()) DeleteHklm(tree, SoftwareKeyPath(*driver));
    }
    DeleteHklm(tree, path);
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != CR_SUCCESS) return result;
  return status.error == ERROR_SUCCESS ? CR_SUCCESS : CR_REGISTRY_ERROR;
}

CONFIGRET CmGetDeviceId(DEVNODE devnode, LPSTR buffer, ULONG size) {
  if (buffer == nullptr) return CR_INVALID_POINTER;
  std::optional<std::string> device_id = DeviceIdOf(devnode);
  if (!device_id) return CR_NO_SUCH_DEVNODE;
  return CopyText(*device_id, buffer, size) ? CR_SUCCESS : CR_BUFFER_SMALL;
}

}  // extern "C"

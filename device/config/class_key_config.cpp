// ClassKeyConfig: finding the device's keys and reading the class key's values.
#include "config/class_key_config.h"

#include "config/beside_program.h"
#include "config/enum_registry_keys.h"

#include <winplat/base.h>
#include <winplat/module.h>
#include <winplat/resource.h>
#include <winplat/shell.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace recvdev {

namespace {

constexpr char kClassRoot95[] = "System\\CurrentControlSet\\Services\\Class";
constexpr char kClassRootNt[] = "System\\CurrentControlSet\\Services";
constexpr char kEnumRoot[] = "ENUM";
constexpr char kHelpSuffix[] = "\\Corvane.hlp>HowTo";
constexpr std::size_t kMaxHelpDirectory = 260;

// A text value into a field of `size` bytes. Taken when it fits with its
// terminator; a value stored without one is terminated here when there is
// room, so that no field is ever left open.
bool TakeText(HKEY key, const char* name, char* field, DWORD size, bool require_string) {
  std::vector<char> buffer(size, '\0');
  DWORD type = 0;
  DWORD got = size;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS) {
    return false;
  }
  if (require_string && type != REG_SZ) return false;
  if (std::memchr(buffer.data(), 0, got) == nullptr && got == size) return false;
  std::memcpy(field, buffer.data(), got);
  if (got < size) field[got] = '\0';
  return true;
}

struct EnumSearch {
  const char* class_key_name;
  HKEY enum_key;
  const char* path;
  char* device_key;
};

// Stops the walk at the first instance whose "DRIVER" names the class key.
int MatchDriver(void* context, int) {
  auto* search = static_cast<EnumSearch*>(context);
  HKEY instance = nullptr;
  if (RegOpenKeyExA(search->enum_key, search->path, 0, KEY_READ, &instance) != ERROR_SUCCESS) return 1;
  char driver[kDriverValueSize] = {};
  bool found = TakeText(instance, "DRIVER", driver, sizeof(driver), true);
  RegCloseKey(instance);
  if (!found || strcasecmp(driver, search->class_key_name) != 0) return 1;
  // The walk's buffer is as wide as the device key.
  std::memcpy(search->device_key, search->path, std::strlen(search->path) + 1);
  return 0;
}

// Text 0 of the library's string table: its base name, "recvdev".
bool LibraryBaseName(HINSTANCE module, char* buffer, int size) {
  return LoadStringA(module, 0, buffer, size) > 0;
}

class LibraryGuard {
 public:
  explicit LibraryGuard(HMODULE module) : m_module(module) {}
  ~LibraryGuard() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  LibraryGuard(const LibraryGuard&) = delete;
  LibraryGuard& operator=(const LibraryGuard&) = delete;

 private:
  HMODULE m_module;
};

// The client application's help file, in its database directory as its
// preferences library reports it; empty when the library or the directory
// cannot be had.
void HelpPathFromClient(char* help_path) {
  help_path[0] = '\0';
  try {
    HMODULE prefs = LoadLibraryA("cvnprefs.dll");
    if (prefs == nullptr) return;
    LibraryGuard guard(prefs);
    using GetDbPath = const char* (*)();
    auto get_db_path = reinterpret_cast<GetDbPath>(GetProcAddress(prefs, "GetCVLDbPath"));
    if (get_db_path == nullptr) return;
    const char* directory = get_db_path();
    if (directory == nullptr || strnlen(directory, kMaxHelpDirectory + 1) > kMaxHelpDirectory) return;
    const std::string path = std::string(directory) + kHelpSuffix;
    std::memcpy(help_path, path.c_str(), path.size() + 1);
  } catch (...) {
    help_path[0] = '\0';
  }
}

}  // namespace

ClassKeyConfig::ClassKeyConfig(HINSTANCE module)
    : m_module(module != nullptr ? module
                                 : winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&MatchDriver))) {}

bool ClassKeyConfig::Load(const char* class_key_name) {
  if (class_key_name == nullptr) return false;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(&version)) return false;
  const char* class_root = nullptr;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    m_windows95 = true;
    if (!FindDeviceKey(class_key_name)) return false;
    class_root = kClassRoot95;
  } else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    class_root = kClassRootNt;
  } else {
    return false;
  }
  PresetDefaults();
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, class_root, 0, KEY_READ, &classes) != ERROR_SUCCESS) return false;
  HKEY key = nullptr;
  LONG error = RegOpenKeyExA(classes, class_key_name, 0, KEY_READ, &key);
  RegCloseKey(classes);
  if (error != ERROR_SUCCESS) return false;
  bool result = ReadValues(key);
  RegCloseKey(key);
  return result;
}

bool ClassKeyConfig::FindDeviceKey(const char* class_key_name) {
  m_device_key[0] = '\0';
  HKEY enum_key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumRoot, 0, KEY_READ, &enum_key) != ERROR_SUCCESS) return false;
  char path[kDeviceKeySize] = {};
  EnumSearch search{class_key_name, enum_key, path, m_device_key};
  // Instances sit at enumerator\device id\instance: depth 2.
  BOOL walked = EnumRegistryKeys(enum_key, 2, &MatchDriver, &search, path, sizeof(path));
  RegCloseKey(enum_key);
  if (!walked) {
    char caption[252] = {};
    if (!LibraryBaseName(m_module, caption, sizeof(caption))) std::memcpy(caption, "recvdev", sizeof("recvdev"));
    // Raised on the client's thread, like every box of the library there.
    MessageBoxA(nullptr, "Regenum Failure", caption, MB_OK | MB_SETFOREGROUND);
    m_device_key[0] = '\0';
    return false;
  }
  return m_device_key[0] != '\0';
}

void ClassKeyConfig::PresetDefaults() {
  char base[kPacketLogPathSize] = {};
  if (!LibraryBaseName(m_module, base, sizeof(base))) return;
  const std::string path = FileBesideProgram(base, ".pkt", kPacketLogPathSize);
  if (path.empty()) return;
  std::memcpy(m_packet_log_path, path.c_str(), path.size() + 1);
  HelpPathFromClient(m_help_path);
}

bool ClassKeyConfig::ReadValues(HKEY key) {
  ReadText(key, "DriverDesc", m_driver_desc, kDriverDescSize, false);
  ReadNumber(key, "CreatePacketLog", m_create_packet_log);
  ReadNumber(key, "ReplayPacketLog", m_replay_packet_log);
  ReadText(key, "PacketLogPath", m_packet_log_path, kPacketLogPathSize, false);
  ReadText(key, "HelpPath", m_help_path, kHelpPathValueSize, false);
  ReadNumber(key, "UseBinInitFile", m_use_bin_init_file);
  ReadNumber(key, "AllowReset", m_allow_reset);
  return true;
}

bool ClassKeyConfig::ReadText(HKEY key, const char* name, char* field, DWORD size, bool require_string) {
  return TakeText(key, name, field, size, require_string);
}

void ClassKeyConfig::ReadNumber(HKEY key, const char* name, DWORD& field) {
  DWORD size = sizeof(field);
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&field), &size);
}

}  // namespace recvdev

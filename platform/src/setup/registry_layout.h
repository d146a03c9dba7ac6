// Where device nodes, software keys and class keys live in the registry, and the names of their values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace winplat::setup {

// Below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kEnumKey = "ENUM";
inline constexpr std::string_view kClassKey = "System\\CurrentControlSet\\Services\\Class";
inline constexpr std::string_view kRootEnumerator = "Root";

// Values of a hardware key.
inline constexpr const char* kDriverValue = "DRIVER";  // "<class>\NNNN", the software key
inline constexpr const char* kClassValue = "Class";
inline constexpr const char* kDeviceDescValue = "DeviceDesc";
inline constexpr const char* kHardwareIdValue = "HardwareID";
inline constexpr const char* kMfgValue = "Mfg";

// Values of a software key that setup writes besides the INF's own.
inline constexpr const char* kDriverDescValue = "DriverDesc";
inline constexpr const char* kInfPathValue = "InfPath";
inline constexpr const char* kInfSectionValue = "InfSection";

// Value of a class key.
inline constexpr const char* kInstallerValue = "Installer";

// "ENUM\<device id>", the hardware key below HKEY_LOCAL_MACHINE.
std::string HardwareKeyPath(std::string_view device_id);
// "System\...\Class\<driver>", the software key named by a "DRIVER" value.
std::string SoftwareKeyPath(std::string_view driver);
// "System\...\Class\<class>", the class key.
std::string ClassKeyPath(std::string_view class_name);

// Whether `device_id` is "<enumerator>\<device>\<instance>" with names the
// registry can hold.
bool IsDeviceId(std::string_view device_id);
// Whether `name` can be one key name (a class name, an instance).
bool IsKeyName(std::string_view name);

// The "DRIVER" string of a hardware key (opened below HKLM by path), if it
// is a string naming "<class>\<instance>".
std::optional<std::string> ReadDriverValue(const std::string& hardware_key_path);

}  // namespace winplat::setup

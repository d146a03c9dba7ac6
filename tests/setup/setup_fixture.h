// The installers' test bench: a scratch registry, INF files written by the test, device nodes,
// the recording host, and COM ports mapped to silent loopback lines or to the receiver model.
#pragma once

#include "scratch_registry.h"

#include <winplat/host.h>
#include <winplat/loopback.h>
#include <winplat/registry.h>
#include <winplat/setup.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace setup_test {

inline constexpr char kClassRoot[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\";
inline constexpr char kEnumRoot[] = "HKEY_LOCAL_MACHINE\\ENUM\\";

// The receiver's INF as the installers need it; `installer` is the [Strings] line naming the
// per-device installer (empty: none).
inline std::string ReceiverInf(const std::string& installer = "Installer=\"RXSETUP.DLL\"\n") {
  return "[Version]\nSignature=\"$CHICAGO$\"\nClass=Wireless\nProvider=%Mfg%\n\n"
         "[ClassInstall]\nAddReg=Class.AddReg\n\n[Class.AddReg]\nHKR,,Installer,,%ClassInstaller%\n\n"
         "[Manufacturer]\n%Mfg%=Models\n\n[Models]\n%ReceiverDesc%=Receiver.Install,SERENUM\\CVN0400\n\n"
         "[Receiver.Install]\nAddReg=Receiver.AddReg\n\n"
         "[Receiver.AddReg]\nHKR,,DeviceDLL,,%DeviceDLL%\nHKR,,EnumPropPages,,\"rxpages.dll,EnumPropPages\"\n\n"
         "[Strings]\nMfg=\"Corvane\"\nReceiverDesc=\"Corvane FLEX Receiver\"\nClassInstaller=\"RXCLASS.DLL\"\n"
         "DeviceDLL=\"recvdev.dll\"\n" +
         installer;
}

// A port whose far end never answers: all modem lines stay off, bytes go nowhere. Counts its opens.
class SilentLine : public winplat::LoopbackDevice {
 public:
  explicit SilentLine(std::atomic<int>& opens) : m_opens(opens) {}
  void OnOpen(winplat::LoopbackLine&) override { ++m_opens; }

 private:
  std::atomic<int>& m_opens;
};

class SetupBench : public ::testing::Test {
 protected:
  // Text of a REGEDIT4 import, checked.
  void Import(const std::string& text) {
    const winplat::RegistryResult r = winplat::ImportRegistry("REGEDIT4\n\n" + text, "test");
    ASSERT_EQ(r.error, ERROR_SUCCESS) << (r.parse_error ? r.parse_error->ToString() : std::string());
  }

  // An INF file in the test's directory; its path.
  std::string WriteInf(const std::string& name, const std::string& text) {
    const std::string path = m_registry.Dir().string() + "/" + name;
    recvdev_test::WriteAll(path, text);
    return path;
  }

  // A root device with a software key Wireless\NNNN; `values` are REGEDIT4 lines of that key.
  DEVNODE MakeDevice(const std::string& instance, const std::string& description, const std::string& values) {
    Import(std::string("[") + kEnumRoot + "Root\\Wireless\\" + instance + "]\n\"Class\"=\"Wireless\"\n\"DeviceDesc\"=\"" +
           description + "\"\n\"DRIVER\"=\"Wireless\\\\" + instance + "\"\n\n[" + kClassRoot + "Wireless\\" + instance +
           "]\n\"DriverDesc\"=\"" + description + "\"\n" + values);
    DEVNODE node = 0;
    EXPECT_EQ(CmLocateDevnode(&node, ("Root\\Wireless\\" + instance).c_str(), 0), CR_SUCCESS);
    return node;
  }

  // A value of a software key as the file holds it ("SuspendSetting"=hex:01,00), or nullopt.
  std::optional<std::string> SoftwareValue(const std::string& class_key, const std::string& name) {
    return ValueLine(std::string("HKLM\\System\\CurrentControlSet\\Services\\Class\\") + class_key, name);
  }
  std::optional<std::string> ValueLine(const std::string& key_path, const std::string& name) {
    HKEY key = nullptr;
    std::string path = key_path.substr(key_path.find('\\') + 1);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> line;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> data(size);
      RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
      line = winplat::FormatRegistryValue(name, type, data.data(), size);
    }
    RegCloseKey(key);
    return line;
  }
  // A string value of an HKLM key; empty when it cannot be read.
  std::string Text(const std::string& path, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char text[256] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG error = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return error == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
  }
  bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Subkeys of an HKLM key, in order.
  std::vector<std::string> Subkeys(const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.emplace_back(name);
    RegCloseKey(key);
    return names;
  }

  // COM1 to COM9 mapped: the given ones to their targets, the rest to no port at all.
  void MapPorts(const std::vector<std::pair<int, std::string>>& targets) {
    for (int n = 1; n <= 9; ++n) {
      std::string target = "loopback:setup-absent-" + std::to_string(n);  // no model: no port
      for (const auto& [number, mapped] : targets) {
        if (number == n) target = mapped;
      }
      m_registry.Map("COM" + std::to_string(n), target);
    }
  }

  recvdev_test::ScratchRegistry m_registry;
  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped_host{m_host};
  // Two silent lines, "loopback:setup-silent-a" and "-b", for ports where nothing answers.
  std::atomic<int> m_silent_opens_a{0};
  std::atomic<int> m_silent_opens_b{0};
  winplat::ScopedLoopbackDevice m_silent_a{"setup-silent-a", [this] { return std::make_shared<SilentLine>(m_silent_opens_a); }};
  winplat::ScopedLoopbackDevice m_silent_b{"setup-silent-b", [this] { return std::make_shared<SilentLine>(m_silent_opens_b); }};
};

}  // namespace setup_test

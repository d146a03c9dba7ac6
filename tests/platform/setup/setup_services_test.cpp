// Tests of setup's services: device lists, selecting a driver, installing, the class installer and the driver index.
#include <winplat/module.h>
#include <winplat/registry.h>
#include <winplat/setup.h>

#include "setup_test_support.h"
#include "temp_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using setup_test::KeyExists;
using setup_test::kClassRoot;
using setup_test::Text;

namespace {

std::vector<std::string> Descriptions(const DEVICE_INFO* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->lpNextDi) out.emplace_back(list->szDescription);
  return out;
}

class SetupServices : public TempRegistry {
 protected:
  void TearDown() override {
    SetupFreeClassInstallers();
    SetupSetLogicalDiskPath(0, nullptr);
    ::unsetenv("WINPLAT_LIBRARY_PATH");
    TempRegistry::TearDown();
  }

  // A setup record with the receiver's driver selected from `inf`.
  DEVICE_INFO* Selected(const char* description = nullptr, DEVNODE node = 0, const std::string& inf = RECEIVER_INF) {
    return setup_test::Selected(description, node, inf);
  }

  std::string WriteInf(const std::string& name, const std::string& text) {
    std::string path = (m_dir / name).string();
    WriteText(path, text);
    return path;
  }
};

TEST_F(SetupServices, ListsByClassAndEnumeratorWhateverTheCase) {
  WriteText(
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"Class\"=\"Wireless\"\n\"DeviceDesc\"=\"First\"\n"
      "\"DRIVER\"=\"Wireless\\\\0000\"\n"
      "[HKEY_LOCAL_MACHINE\\ENUM\\ROOT\\WIRELESS\\0001]\n\"Class\"=\"WIRELESS\"\n\"DeviceDesc\"=\"Second\"\n"
      "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Ports\\0000]\n\"Class\"=\"Ports\"\n\"DeviceDesc\"=\"Port\"\n"
      "[HKEY_LOCAL_MACHINE\\ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000]\n\"Class\"=\"Wireless\"\n"
      "\"DeviceDesc\"=\"Enumerated\"\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n");
  HWND parent = reinterpret_cast<HWND>(0x1234);
  struct Case {
    const char* class_name;
    const char* enumerator;
    DWORD flags;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"wireless", "root", 0, {"First", "Second"}},
      {"Wireless", "Root", SETUP_LIST_INSTALLED, {"First"}},
      {"WIRELESS", nullptr, 0, {"First", "Second", "Enumerated"}},
      {"Wireless", "SerEnum", 0, {"Enumerated"}},
      {"Ports", "Root", 0, {"Port"}},
  };
  for (const Case& c : cases) {
    DEVICE_INFO* list = nullptr;
    ASSERT_EQ(SetupGetClassDevices(&list, c.class_name, c.enumerator, parent, c.flags), SETUP_OK) << c.class_name;
    EXPECT_EQ(Descriptions(list), c.found) << c.class_name << " " << (c.enumerator ? c.enumerator : "any");
    EXPECT_EQ(list->cbSize, SETUP_DEVICE_INFO_SIZE);
    EXPECT_EQ(list->hwndParent, parent);
    EXPECT_EQ(SetupDestroyDeviceList(list), SETUP_OK);
  }

  DEVICE_INFO* list = nullptr;
  ASSERT_EQ(SetupGetClassDevices(&list, "Wireless", "SERENUM", nullptr, 0), SETUP_OK);
  // The subkey names the hardware key; its last part is the instance.
  EXPECT_STREQ(list->szRegSubkey, "ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000");
  EXPECT_EQ(list->hRegKey, HKEY_LOCAL_MACHINE);
  DEVNODE node = 0;
  ASSERT_EQ(CmLocateDevnode(&node, "SERENUM\\CVN0001\\ROOT&PORTS&0000", 0), CR_SUCCESS);
  EXPECT_EQ(list->dnDevnode, node);
  SetupDestroyDeviceList(list);

  list = reinterpret_cast<DEVICE_INFO*>(1);
  EXPECT_EQ(SetupGetClassDevices(&list, "Modem", "Root", nullptr, 8), SETUP_ERR_NO_DEVICES);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(SetupGetClassDevices(&list, "Ports", "Root", nullptr, SETUP_LIST_INSTALLED), SETUP_ERR_NO_DEVICES);
  EXPECT_EQ(SetupGetClassDevices(&list, nullptr, "Root", nullptr, 0), SETUP_ERR_INVALID_PARAMETER);
  DEVICE_INFO foreign{};
  EXPECT_EQ(SetupDestroyDeviceList(&foreign), SETUP_ERR_INVALID_PARAMETER);
}

TEST_F(SetupServices, SelectingADriverFromTheInf) {
  DEVICE_INFO* record = Selected();
  const DRIVER_NODE* driver = record->lpSelectedDriver;
  ASSERT_NE(driver, nullptr);
  EXPECT_STREQ(driver->szDescription, "Corvane FLEX Receiver");
  EXPECT_STREQ(driver->szMfgName, "Corvane");
  EXPECT_STREQ(driver->szSectionName, "Receiver.Install");
  EXPECT_STREQ(driver->szHardwareID, "CVN0001");
  EXPECT_STREQ(record->szDescription, "Corvane FLEX Receiver");
  EXPECT_STREQ(record->szClassName, "Wireless");
  const std::string inf = std::filesystem::path(RECEIVER_INF).lexically_normal().string();
  char name[300] = {};
  ASSERT_GT(GlobalGetAtomNameA(driver->atInfFileName, name, sizeof(name)), 0u);
  EXPECT_EQ(name, inf);
  ASSERT_GT(GlobalGetAtomNameA(record->atDriverPath, name, sizeof(name)), 0u);
  EXPECT_EQ(name, std::filesystem::path(inf).parent_path().string());

  EXPECT_EQ(SetupSelectInfDriver(record, RECEIVER_INF, "cvn0001"), SETUP_OK);
  EXPECT_EQ(SetupSelectInfDriver(record, RECEIVER_INF, "CVN9999"), SETUP_ERR_NO_DRIVER);
  DEVICE_INFO foreign{};
  foreign.cbSize = SETUP_DEVICE_INFO_SIZE;
  EXPECT_EQ(SetupSelectInfDriver(&foreign, RECEIVER_INF, nullptr), SETUP_ERR_INVALID_PARAMETER);
  // Releasing the record releases its driver's atoms.
  ASSERT_EQ(SetupDestroyDeviceList(record), SETUP_OK);
  EXPECT_EQ(GlobalFindAtomA(inf.c_str()), 0);
}

TEST_F(SetupServices, InstallingARootDeviceWritesNodeSoftwareKeyAndAddReg) {
  DEVICE_INFO* record = Selected();
  ASSERT_EQ(SetupInstallDevice(record), SETUP_OK) << winplat::SetupLastInfError();
  EXPECT_STREQ(record->szRegSubkey, "ENUM\\Root\\Wireless\\0000");
  DEVNODE node = 0;
  ASSERT_EQ(CmLocateDevnode(&node, "Root\\Wireless\\0000", 0), CR_SUCCESS);
  EXPECT_EQ(record->dnDevnode, node);

  const std::string hardware = "ENUM\\Root\\Wireless\\0000";
  EXPECT_EQ(Text(hardware.c_str(), "DRIVER"), "Wireless\\0000");
  EXPECT_EQ(Text(hardware.c_str(), "Class"), "Wireless");
  EXPECT_EQ(Text(hardware.c_str(), "DeviceDesc"), "Corvane FLEX Receiver");
  EXPECT_EQ(Text(hardware.c_str(), "HardwareID"), "CVN0001");
  const std::string class_key = std::string(kClassRoot) + "\\Wireless";
  EXPECT_EQ(Text(class_key.c_str(), "Installer"), "RXCLASS.DLL");
  EXPECT_EQ(Text(class_key.c_str(), ""), "Wireless receivers");
  const std::string software = class_key + "\\0000";
  EXPECT_EQ(Text(software.c_str(), "DeviceDLL"), "recvdev.dll");
  EXPECT_EQ(Text(software.c_str(), "EnumPropPages"), "RXPAGES.DLL,ENUMPROPPAGES");
  EXPECT_EQ(Text(software.c_str(), "DriverDesc"), "Corvane FLEX Receiver");
  BYTE suspend[4] = {};
  ULONG length = sizeof(suspend);
  ASSERT_EQ(CmReadRegistryValue(node, nullptr, "SuspendSetting", REG_BINARY, suspend, &length, 1), CR_SUCCESS);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(suspend[0], 1);
  DWORD allow_reset = 0;
  length = sizeof(allow_reset);
  ASSERT_EQ(CmReadRegistryValue(node, nullptr, "AllowReset", REG_DWORD, &allow_reset, &length, 1), CR_SUCCESS);
  EXPECT_EQ(allow_reset, 1u);

  // A second receiver takes the next instance of both keys.
  DEVICE_INFO* second = Selected("Second receiver");
  ASSERT_EQ(SetupInstallDevice(second), SETUP_OK);
  EXPECT_STREQ(second->szRegSubkey, "ENUM\\Root\\Wireless\\0001");
  EXPECT_EQ(Text("ENUM\\Root\\Wireless\\0001", "DRIVER"), "Wireless\\0001");
  EXPECT_EQ(Text("ENUM\\Root\\Wireless\\0001", "DeviceDesc"), "Second receiver");
  SetupDestroyDeviceList(record);
  SetupDestroyDeviceList(second);

  DEVICE_INFO* list = nullptr;
  ASSERT_EQ(SetupGetClassDevices(&list, "Wireless", "Root", nullptr, SETUP_LIST_INSTALLED), SETUP_OK);
  ASSERT_EQ(Descriptions(list), (std::vector<std::string>{"Corvane FLEX Receiver", "Second receiver"}));
  // A listed installed device carries the driver it was installed with.
  ASSERT_NE(list->lpSelectedDriver, nullptr);
  EXPECT_STREQ(list->lpSelectedDriver->szSectionName, "Receiver.Install");
  SetupDestroyDeviceList(list);
}

TEST_F(SetupServices, AnEnumeratedRecordInstallsIntoItsNode) {
  DEVNODE node = 0;
  ASSERT_EQ(CmCreateDevnode(&node, "SERENUM\\CVN0001\\ROOT&PORTS&0000", 0), CR_SUCCESS);
  DEVICE_INFO* record = Selected(nullptr, node);
  ASSERT_EQ(SetupInstallDevice(record), SETUP_OK);
  EXPECT_EQ(record->dnDevnode, node);
  EXPECT_EQ(Text("ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000", "DRIVER"), "Wireless\\0000");
  EXPECT_FALSE(KeyExists("ENUM\\Root\\Wireless"));
  // Installing again keeps the node's software key.
  ASSERT_EQ(SetupInstallDevice(record), SETUP_OK);
  EXPECT_EQ(Text("ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000", "DRIVER"), "Wireless\\0000");
  EXPECT_FALSE(KeyExists(std::string(kClassRoot) + "\\Wireless\\0001"));

  ASSERT_EQ(CmRemoveDevnode(node, 0), CR_SUCCESS);
  EXPECT_EQ(SetupInstallDevice(record), SETUP_ERR_BAD_DEVICE_INFO);
  SetupDestroyDeviceList(record);
}

TEST_F(SetupServices, RefusedInstallsWriteNothing) {
  WriteText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Keep]\n\"x\"=\"1\"\n");
  const std::string before = ReadText();
  const std::string bad_addreg = WriteInf("bad.inf",
                                          "[Version]\nClass=Wireless\n[Manufacturer]\nM=Models\n[Models]\n"
                                          "Receiver=Install,CVN0001\n[Install]\nAddReg=Values\n[Values]\n"
                                          "HKR,,Good,,1\nHKR,,Bad,1,zz\n");
  const std::string no_section = WriteInf("nosection.inf",
                                          "[Version]\nClass=Wireless\n[Manufacturer]\nM=Models\n[Models]\n"
                                          "Receiver=Install,CVN0001\n[Install]\nAddReg=Missing\n");
  DEVICE_INFO* record = Selected(nullptr, 0, bad_addreg);
  EXPECT_EQ(SetupInstallDevice(record), SETUP_ERR_INF_MALFORMED);
  EXPECT_EQ(winplat::SetupLastInfError(), bad_addreg + ":11: bad hex byte 'zz'");
  DEVICE_INFO* other = Selected(nullptr, 0, no_section);
  EXPECT_EQ(SetupInstallDevice(other), SETUP_ERR_INF_MALFORMED);
  EXPECT_EQ(winplat::SetupLastInfError(), no_section + ":8: no section [Missing]");

  DEVICE_INFO* bare = nullptr;
  ASSERT_EQ(SetupCreateDeviceInfo("no driver", 0, "Wireless", nullptr, &bare), SETUP_OK);
  EXPECT_EQ(SetupInstallDevice(bare), SETUP_ERR_BAD_DEVICE_INFO);
  EXPECT_EQ(SetupInstallDevice(nullptr), SETUP_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ReadText(), before);
  EXPECT_EQ(record->dnDevnode, 0u);
  SetupDestroyDeviceList(record);
  SetupDestroyDeviceList(other);
  SetupDestroyDeviceList(bare);
}

TEST_F(SetupServices, DefaultActionsForOtherDevicesAndRemoval) {
  DEVNODE port = 0;
  ASSERT_EQ(CmCreateDevnode(&port, "SERENUM\\CVN0001\\ROOT&PORTS&0000", 0), CR_SUCCESS);
  DEVICE_INFO* copy = nullptr;
  ASSERT_EQ(SetupCreateDeviceInfo("Corvane FLEX Receiver", port, "OTHER", nullptr, &copy), SETUP_OK);
  copy->Flags = SETUP_DI_FLAGS_OTHER_COPY;
  copy->dwFlagsEx = SETUP_DI_FLAGSEX_OTHER_COPY;
  ASSERT_EQ(SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, copy), SETUP_OK);
  EXPECT_EQ(Text("ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000", "Class"), "OTHER");
  EXPECT_EQ(Text("ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000", "DeviceDesc"), "Corvane FLEX Receiver");
  EXPECT_EQ(Text("ENUM\\SERENUM\\CVN0001\\ROOT&PORTS&0000", "DRIVER"), "<no value>");
  EXPECT_FALSE(KeyExists(kClassRoot));
  copy->dnDevnode = 0;
  EXPECT_EQ(SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, copy), SETUP_ERR_BAD_DEVICE_INFO);
  EXPECT_EQ(SetupCallClassInstaller(SETUP_REQ_PROPERTIES, copy), SETUP_OK);

  // A class without an installer is installed by setup itself.
  DEVICE_INFO* record = Selected();
  ASSERT_EQ(SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, record), SETUP_OK);
  ASSERT_TRUE(KeyExists("ENUM\\Root\\Wireless\\0000"));
  ASSERT_EQ(SetupCallClassInstaller(SETUP_REQ_REMOVE, record), SETUP_OK);
  EXPECT_FALSE(KeyExists("ENUM\\Root\\Wireless\\0000"));
  EXPECT_FALSE(KeyExists(std::string(kClassRoot) + "\\Wireless\\0000"));
  EXPECT_EQ(SetupCallClassInstaller(SETUP_REQ_REMOVE, record), SETUP_ERR_BAD_DEVICE_INFO);
  DEVICE_INFO wrong_size{};
  EXPECT_EQ(SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, &wrong_size), SETUP_ERR_INVALID_PARAMETER);
  SetupDestroyDeviceList(copy);
  SetupDestroyDeviceList(record);
}

template <class T>
T Export(const char* library, const char* name) {
  HMODULE module = GetModuleHandleA(library);
  return module == nullptr ? nullptr : reinterpret_cast<T>(GetProcAddress(module, name));
}

TEST_F(SetupServices, TheClassInstallerIsLoadedOnceAndItsResultsPassThrough) {
  ::setenv("WINPLAT_LIBRARY_PATH", TEST_INSTALLER_DIR, 1);
  WriteText(
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless]\n"
      "\"Installer\"=\"FAKECLASS.DLL\"\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Modem]\n"
      "\"Installer\"=\"NOEXPORT.DLL\"\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Ports]\n"
      "\"Installer\"=\"MISSING.DLL\"\n");
  DEVICE_INFO* record = Selected();
  ASSERT_EQ(SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, record), SETUP_OK);
  auto calls = Export<int (*)()>("fakeclass.dll", "FakeClassInstallCalls");
  auto last_request = Export<WORD (*)()>("fakeclass.dll", "FakeClassInstallLastRequest");
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 1);
  EXPECT_TRUE(KeyExists("ENUM\\Root\\Wireless\\0000"));

  struct Case {
    const char* description;
    WORD request;
    RETERR result;
  };
  const Case cases[] = {
      {"refuse", SETUP_REQ_INSTALL_DEVICE, 777},    // the installer's own error, unchanged
      {"plain", SETUP_REQ_PROPERTIES, SETUP_OK},
      {"default", SETUP_REQ_SELECT_DEVICE, SETUP_OK},  // 506: setup's default, which is nothing here
  };
  for (const Case& c : cases) {
    std::strcpy(record->szDescription, c.description);
    EXPECT_EQ(SetupCallClassInstaller(c.request, record), c.result) << c.description;
    EXPECT_EQ(last_request(), c.request) << c.description;
  }
  EXPECT_EQ(calls(), 4);
  // 506 on install: setup installs by itself (a second root device).
  std::strcpy(record->szDescription, "default install");
  record->dnDevnode = 0;
  ASSERT_EQ(SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, record), SETUP_OK);
  EXPECT_EQ(calls(), 5);
  EXPECT_EQ(Text("ENUM\\Root\\Wireless\\0001", "DeviceDesc"), "default install");

  // A library without the export, or none at all: setup's default action.
  for (const char* class_name : {"Modem", "Ports"}) {
    DEVICE_INFO* device = nullptr;
    ASSERT_EQ(SetupCreateDeviceInfo("x", 0, class_name, nullptr, &device), SETUP_OK);
    EXPECT_EQ(SetupCallClassInstaller(SETUP_REQ_PROPERTIES, device), SETUP_OK) << class_name;
    SetupDestroyDeviceList(device);
  }
  EXPECT_EQ(calls(), 5);
  EXPECT_EQ(GetModuleHandleA("noexport.dll"), nullptr);

  SetupFreeClassInstallers();
  EXPECT_EQ(GetModuleHandleA("fakeclass.dll"), nullptr);
  SetupDestroyDeviceList(record);
}

TEST_F(SetupServices, TheDriverIndexFindsModelsByHardwareId) {
  std::filesystem::copy_file(RECEIVER_INF, m_dir / "RECEIVER.INF");
  WriteInf("broken.inf", "[Manufacturer\n");
  WriteInf("other.inf", "[Manufacturer]\nM=Models\n[Models]\nModem=Install,MDM0042\n[Install]\n");
  DEVICE_INFO* record = nullptr;
  ASSERT_EQ(SetupCreateDeviceInfo(nullptr, 0, nullptr, nullptr, &record), SETUP_OK);
  // No disk yet: an empty index.
  ASSERT_EQ(SetupBuildDriverIndex(1), SETUP_OK);
  EXPECT_EQ(SetupFindIndexedDriver(record, "CVN0001"), SETUP_ERR_NO_DRIVER);
  ASSERT_EQ(SetupSetLogicalDiskPath(0, m_dir.c_str()), SETUP_OK);
  // 0 keeps the index built before; 1 builds it anew.
  ASSERT_EQ(SetupBuildDriverIndex(0), SETUP_OK);
  EXPECT_EQ(SetupFindIndexedDriver(record, "CVN0001"), SETUP_ERR_NO_DRIVER);
  ASSERT_EQ(SetupBuildDriverIndex(1), SETUP_OK);
  ASSERT_EQ(SetupFindIndexedDriver(record, "cvn0001"), SETUP_OK);
  EXPECT_STREQ(record->lpSelectedDriver->szSectionName, "Receiver.Install");
  ASSERT_EQ(SetupFindIndexedDriver(record, "MDM0042"), SETUP_OK);
  EXPECT_STREQ(record->lpSelectedDriver->szDescription, "Modem");
  EXPECT_EQ(SetupFindIndexedDriver(record, "XYZ"), SETUP_ERR_NO_DRIVER);
  SetupDestroyDeviceList(record);
}

}  // namespace

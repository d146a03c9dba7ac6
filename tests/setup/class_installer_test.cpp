// RXCLASS: setup's default action until an installer is found, the one-time load, and the installer
// freed exactly once when RXCLASS goes.
#include "setup_fixture.h"

#include <winplat/module.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using ClassInstallProc = RETERR (*)(WORD request, DEVICE_INFO* record);

class ClassInstaller : public setup_test::SetupBench {
 protected:
  // A setup-made record with the driver of an INF whose installer line is `strings`; no driver
  // for kNoDriver.
  static constexpr char kNoDriver[] = "no driver";
  DEVICE_INFO* Record(const std::string& strings) {
    DEVICE_INFO* record = nullptr;
    EXPECT_EQ(SetupCreateDeviceInfo(nullptr, 0, "Wireless", nullptr, &record), SETUP_OK);
    if (strings != kNoDriver) {
      const std::string inf = WriteInf("case" + std::to_string(m_infs++) + ".inf", setup_test::ReceiverInf(strings));
      EXPECT_EQ(SetupSelectInfDriver(record, inf.c_str(), nullptr), SETUP_OK) << winplat::SetupLastInfError();
    }
    m_records.push_back(record);
    return record;
  }
  void TearDown() override {
    for (DEVICE_INFO* r : m_records) SetupDestroyDeviceList(r);
  }

  int m_infs = 0;
  std::vector<DEVICE_INFO*> m_records;
};

TEST_F(ClassInstaller, EveryFailureBeforeTheLoadIsSetupsDefaultAction) {
  HMODULE rxclass = LoadLibraryA("RXCLASS.DLL");
  ASSERT_NE(rxclass, nullptr);
  auto class_install = reinterpret_cast<ClassInstallProc>(GetProcAddress(rxclass, "CLASSINSTALL"));
  ASSERT_NE(class_install, nullptr);
  const std::string cases[] = {
      kNoDriver,                           // no selected driver
      "",                                  // no "Installer"
      "Installer=\"NOSUCHFILE.DLL\"\n",    // a file that does not exist
      "Installer=\"PAGESTACK.DLL\"\n",     // a library without DeviceClassInstall
  };
  SetErrorMode(0);
  for (const std::string& strings : cases) {
    EXPECT_EQ(class_install(SETUP_REQ_INSTALL_DEVICE, Record(strings)), SETUP_ERR_DO_DEFAULT) << strings;
    EXPECT_EQ(SetErrorMode(0), 0u) << "the quiet error mode is restored after the load";
  }
  EXPECT_TRUE(m_host->MessageBoxes().empty());
  // The library was loaded for the look-up and freed again.
  EXPECT_EQ(GetModuleHandleA("PAGESTACK.DLL"), nullptr);
  FreeLibrary(rxclass);
}

TEST_F(ClassInstaller, LoadsOnceThenHandsEveryRequestOverAndFreesItOnce) {
  // The test holds a reference of its own, so a second free by RXCLASS would unload the installer.
  HMODULE mine = LoadLibraryA("FAKEINST.DLL");
  ASSERT_NE(mine, nullptr);
  auto calls = reinterpret_cast<int (*)()>(GetProcAddress(mine, "FakeInstallerCalls"));
  auto last_request = reinterpret_cast<WORD (*)()>(GetProcAddress(mine, "FakeInstallerLastRequest"));
  ASSERT_NE(calls, nullptr);

  HMODULE rxclass = LoadLibraryA("RXCLASS.DLL");
  ASSERT_NE(rxclass, nullptr);
  auto class_install = reinterpret_cast<ClassInstallProc>(GetProcAddress(rxclass, "CLASSINSTALL"));
  EXPECT_EQ(class_install(SETUP_REQ_INSTALL_DEVICE, Record("Installer=\"FAKEINST.DLL\"\n")), 1234);
  EXPECT_EQ(calls(), 1);
  // Loaded now: a record without a driver, or one naming another installer, still goes to it.
  EXPECT_EQ(class_install(SETUP_REQ_PROPERTIES, Record(kNoDriver)), 1234);
  EXPECT_EQ(last_request(), SETUP_REQ_PROPERTIES);
  EXPECT_EQ(class_install(SETUP_REQ_REMOVE, Record("Installer=\"RXSETUP.DLL\"\n")), 1234);
  EXPECT_EQ(calls(), 3);
  EXPECT_EQ(GetModuleHandleA("RXSETUP.DLL"), nullptr);

  ASSERT_TRUE(FreeLibrary(rxclass));
  EXPECT_NE(GetModuleHandleA("FAKEINST.DLL"), nullptr) << "RXCLASS freed the installer more than once";
  ASSERT_TRUE(FreeLibrary(mine));
  EXPECT_EQ(GetModuleHandleA("FAKEINST.DLL"), nullptr) << "RXCLASS did not free the installer";
}

}  // namespace

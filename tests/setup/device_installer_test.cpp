// RXSETUP through setup's class installer call: the manual install with detection, the port prompt
// and the no-port message; the enumerated path with its "OTHER" copy, root twin and parent port.
#include "installer_bench.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/module.h>
#include <winplat/shell.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using setup_test::InstallerBench;

// Adds to the bench a way to watch the port prompt and to list the root devices an install leaves.
// The port prompt is modal, so the tests have to hook it before they start the install.
class DeviceInstaller : public InstallerBench {
 protected:
  // What the prompt showed: its ports and the one selected when it came up.
  struct Prompt {
    // Stays 0 when no prompt came up, and then the two fields below are empty as well. The hook
    // appends to the ports and never clears them, so each install needs a Prompt of its own.
    int shown = 0;
    std::vector<std::string> ports;
    std::string selected;
  };

  // Runs `act` on every port prompt after noting what it shows.
  std::unique_ptr<winplat::ScopedModalDialogHook> WatchPrompt(Prompt& prompt, std::function<void(HWND)> act) {
    // The prompt is captured by reference and the action by copy. The Prompt therefore has to
    // outlive the hook, which the tests ensure by declaring it first.
    return std::make_unique<winplat::ScopedModalDialogHook>([&prompt, act](HWND dialog) {
      ++prompt.shown;
      HWND list = GetDlgItem(dialog, 1000);
      const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < count; ++i) {
        char text[16] = {};
        SendMessageA(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        prompt.ports.emplace_back(text);
      }
      char text[16] = {};
      // The combo box's own text is the selected entry. It is read before the action runs, so a
      // selection made by the action does not show up here.
      GetWindowTextA(list, text, sizeof text);
      prompt.selected = text;
      // Runs last because it is expected to close the dialog. The install waits inside the modal
      // prompt until that happens.
      act(dialog);
    });
  }

  std::vector<std::string> RootDevices() { return Subkeys("ENUM\\Root\\Wireless"); }
};

// The class key the install gave the record's node.
std::string ClassKeyOf(const DEVICE_INFO* record) {
  // One byte less than the buffer is offered, 255 of 256, so the zero-filled array keeps a
  // terminator even if the value fills all the space given.
  char driver[256] = {};
  ULONG length = sizeof driver - 1;
  CmReadRegistryValue(record->dnDevnode, nullptr, "DRIVER", REG_SZ, driver, &length, CM_REGISTRY_HARDWARE);
  return driver;
}

// The receiver sits behind the third port and the first two stay silent, so detection has to get
// past two failures before it finds it.
TEST_F(DeviceInstaller, ManualInstallFindsTheReceiverOnCom3WithoutAPrompt) {
  RegisterReceiver();
  MapPorts({{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}, {3, kReceiverTarget}});
  Prompt prompt;
  // Closes a prompt that should not have come up, so that the test fails on the count below and
  // does not hang in the dialog.
  auto hook = WatchPrompt(prompt, [](HWND dialog) { EndDialog(dialog, 0); });
  DEVICE_INFO* record = Record();
  ASSERT_EQ(InstallOnVirtualTime(record), SETUP_OK);
  EXPECT_EQ(prompt.shown, 0);
  // A lower bound, since what matters is that the silent port was opened at all and not how many
  // times.
  EXPECT_GE(m_silent_opens_a.load(), 1) << "COM1 was not tried first";
  EXPECT_GE(m_silent_opens_b.load(), 1) << "COM2 was not tried first";
  // The record was made with node 0, so a nonzero node here was created by the install.
  ASSERT_NE(record->dnDevnode, 0u);
  EXPECT_EQ(RootDevices(), std::vector<std::string>{"0000"});
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM3\"");
  // Two bytes with the low one first: 01,00 is 1, suspend setting on, and 00,00 in the next check
  // is 0.
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "SuspendSetting"), "\"SuspendSetting\"=hex:01,00");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "LowPowerSetting"), "\"LowPowerSetting\"=hex:00,00");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "DeviceDLL"), "\"DeviceDLL\"=\"recvdev.dll\"");
  EXPECT_TRUE(m_host->MessageBoxes().empty());
  SetupDestroyDeviceList(record);
}

// No receiver model is registered here, so detection finds nothing on either port and the install
// has to ask.
TEST_F(DeviceInstaller, NoReceiverShowsThePromptWithTheExistingPortsAndTakesWhatItLeaves) {
  struct Case {
    const char* name;
    std::function<void(HWND)> act;
    const char* written;
  };
  const Case cases[] = {
      {"OK as it came up", [](HWND dialog) { winplat::ClickButton(GetDlgItem(dialog, IDOK)); }, "COM1"},
      // Closing the box takes the port selected too.
      {"COM2 and the close box",
       [](HWND dialog) {
         // The index counts from 0, so 1 is the second entry, COM2. The box is then closed without
         // OK, and COM2 must still be what gets written.
         winplat::SelectComboItemByUser(GetDlgItem(dialog, 1000), 1);
         SendMessageA(dialog, WM_CLOSE, 0, 0);
       },
       "COM2"},
  };
  MapPorts({{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prompt prompt;
    auto hook = WatchPrompt(prompt, c.act);
    DEVICE_INFO* record = Record();
    ASSERT_EQ(InstallOnVirtualTime(record), SETUP_OK);
    EXPECT_EQ(prompt.shown, 1);
    // The whole list is compared, so an unmapped port or another order would fail as well.
    EXPECT_EQ(prompt.ports, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(prompt.selected, "COM1");
    // The class key is looked up through the record because the first case's device is not cleared
    // away, so the second install cannot be assumed to use 0000.
    EXPECT_EQ(SoftwareValue(ClassKeyOf(record), "AttachedTo"), std::string("\"AttachedTo\"=\"") + c.written + "\"");
    EXPECT_EQ(SoftwareValue(ClassKeyOf(record), "SuspendSetting"), "\"SuspendSetting\"=hex:01,00");
    SetupDestroyDeviceList(record);
  }
}

// With nothing to choose from, the prompt is replaced by one message box, and the install still
// succeeds with COM1 written although no such port is mapped.
TEST_F(DeviceInstaller, NoPortAtAllSaysSoAndInstallsOnCom1) {
  MapPorts({});
  Prompt prompt;
  auto hook = WatchPrompt(prompt, [](HWND dialog) { EndDialog(dialog, 0); });
  DEVICE_INFO* record = Record();
  ASSERT_EQ(InstallOnVirtualTime(record), SETUP_OK);
  EXPECT_EQ(prompt.shown, 0);
  const std::vector<winplat::MessageBoxRequest> boxes = m_host->MessageBoxes();
  // Stops the test here if the box is missing, since the checks below index into the list.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "There is no communications port available.\nPlease configure a port for the device after installation.");
  EXPECT_EQ(boxes[0].caption, "Port Settings");
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONEXCLAMATION | MB_OK));
  EXPECT_EQ(SoftwareValue(ClassKeyOf(record), "AttachedTo"), "\"AttachedTo\"=\"COM1\"");
  SetupDestroyDeviceList(record);
}

// Calls RXSETUP's export directly. Through RXCLASS the same answer would prove little, because
// RXCLASS also returns SETUP_ERR_DO_DEFAULT when it finds no installer.
TEST_F(DeviceInstaller, OnlyTheInstallRequestIsHandled) {
  HMODULE rxsetup = LoadLibraryA("RXSETUP.DLL");
  ASSERT_NE(rxsetup, nullptr);
  auto install = reinterpret_cast<RETERR (*)(WORD, DEVICE_INFO*)>(GetProcAddress(rxsetup, "DEVICECLASSINSTALL"));
  ASSERT_NE(install, nullptr);
  DEVICE_INFO* record = Record();
  for (WORD request : {SETUP_REQ_SELECT_DEVICE, SETUP_REQ_ASSIGN_RESOURCES, SETUP_REQ_PROPERTIES, SETUP_REQ_REMOVE,
                       WORD{0}, WORD{99}}) {
    EXPECT_EQ(install(request, record), SETUP_ERR_DO_DEFAULT) << request;
  }
  EXPECT_TRUE(Subkeys("ENUM\\Root").empty()) << "a request other than install changed the registry";
  // An install without a selected driver is left to setup too.
  DEVICE_INFO* bare = nullptr;
  // Made without SetupSelectInfDriver, unlike the records from Record(), so this install request
  // has no driver to work with.
  ASSERT_EQ(SetupCreateDeviceInfo(nullptr, 0, "Wireless", nullptr, &bare), SETUP_OK);
  EXPECT_EQ(install(SETUP_REQ_INSTALL_DEVICE, bare), SETUP_ERR_DO_DEFAULT);
  SetupDestroyDeviceList(bare);
  SetupDestroyDeviceList(record);
  FreeLibrary(rxsetup);
}

// Covers records that already have a node when the install starts, where the manual tests begin
// with node 0 and go through detection or the prompt.
class EnumeratedInstall : public DeviceInstaller {
 protected:
  // The receiver's node as the serial enumerator makes it, its instance named after the port's node.
  DEVICE_INFO* EnumeratedRecord(const std::string& instance) {
    // The instance carries the parent port's path with ampersands in place of backslashes: A&B&C
    // belongs to the port node A\B\C.
    const std::string id = "SERENUM\\CVN0400\\" + instance;
    DEVNODE node = 0;
    EXPECT_EQ(CmCreateDevnode(&node, id.c_str(), 0), CR_SUCCESS);
    DEVICE_INFO* record = Record(node);
    // Points the record at its node's hardware key by hand; for A&B&C the subkey is
    // ENUM\SERENUM\CVN0400\A&B&C.
    record->hRegKey = HKEY_LOCAL_MACHINE;
    std::snprintf(record->szRegSubkey, sizeof record->szRegSubkey, "ENUM\\%s", id.c_str());
    return record;
  }
  void PortNode(const std::string& id, const std::string& port_name) {
    Import(std::string("[") + setup_test::kEnumRoot + id + "]\n\"Class\"=\"Ports\"\n\"PortName\"=\"" + port_name +
           "\"\n");
  }
};

TEST_F(EnumeratedInstall, TheParentPortsNameBecomesAttachedToElseCom1) {
  struct Case {
    const char* port_node;  // null: no node for the parent
    const char* port_name;
    const char* written;
  };
  const Case cases[] = {
      {"A\\B\\C", "COM3", "COM3"},
      {nullptr, nullptr, "COM1"},
      {"A\\B\\C", "COM1234", "COM1"},  // does not fit the port field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // A minus sign before the key name deletes the key. Without this, the twin of the previous
    // case would stop the next install from writing settings, and the COM3 port node would still
    // be there for the case that needs no parent.
    Import(std::string("[-") + setup_test::kEnumRoot + "A]\n[-" + setup_test::kEnumRoot + "Root]\n[-" +
           setup_test::kEnumRoot + "SERENUM]\n[-" + setup_test::kClassRoot + "Wireless\\0000]\n[-" +
           setup_test::kClassRoot + "Wireless\\0001]\n");
    if (c.port_node != nullptr) PortNode(c.port_node, c.port_name);
    DEVICE_INFO* record = EnumeratedRecord("A&B&C");
    ASSERT_EQ(InstallOnVirtualTime(record), SETUP_OK);
    // The enumerated node is the "OTHER" copy; the receiver is its root-enumerated twin.
    EXPECT_EQ(ValueLine("HKLM\\ENUM\\SERENUM\\CVN0400\\A&B&C", "Class"), "\"Class\"=\"OTHER\"");
    ASSERT_EQ(RootDevices(), std::vector<std::string>{"0000"});
    EXPECT_EQ(ValueLine("HKLM\\ENUM\\Root\\Wireless\\0000", "DeviceDesc"), "\"DeviceDesc\"=\"Corvane FLEX Receiver\"");
    // Taken from the twin's key and not from the record, because the record was made for the
    // enumerated node while the settings belong to the twin.
    const std::string class_key = Text("ENUM\\Root\\Wireless\\0000", "DRIVER");
    ASSERT_FALSE(class_key.empty());
    EXPECT_EQ(SoftwareValue(class_key, "AttachedTo"), std::string("\"AttachedTo\"=\"") + c.written + "\"");
    EXPECT_EQ(SoftwareValue(class_key, "SuspendSetting"), "\"SuspendSetting\"=hex:01,00");
    EXPECT_EQ(SoftwareValue(class_key, "LowPowerSetting"), "\"LowPowerSetting\"=hex:00,00");
    SetupDestroyDeviceList(record);
  }
}

TEST_F(EnumeratedInstall, AnExistingTwinMeansOnlyTheOtherCopy) {
  // The description differs from the INF's "Corvane FLEX Receiver" only in letter case, so the
  // twin must be recognised without regard to case.
  MakeDevice("0000", "CORVANE flex receiver", "");
  // The parent port exists and has a usable name, so a missing AttachedTo below cannot be put down
  // to a port that was not found.
  PortNode("A\\B\\C", "COM3");
  DEVICE_INFO* record = EnumeratedRecord("A&B&C");
  ASSERT_EQ(InstallOnVirtualTime(record), SETUP_OK);
  EXPECT_EQ(ValueLine("HKLM\\ENUM\\SERENUM\\CVN0400\\A&B&C", "Class"), "\"Class\"=\"OTHER\"");
  EXPECT_EQ(RootDevices(), std::vector<std::string>{"0000"}) << "a second root device";
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), std::nullopt) << "settings were written";
  // Still a single class key, so the "OTHER" copy did not get one of its own under Wireless.
  EXPECT_EQ(Subkeys("System\\CurrentControlSet\\Services\\Class\\Wireless"), std::vector<std::string>{"0000"});
  SetupDestroyDeviceList(record);
}

}  // namespace

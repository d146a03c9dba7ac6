// The installers' support routines: settings in a device node with their defaults, INF values,
// the COM port count, port selection, dialog placement and the detection bridge's guards.
#include "setup_fixture.h"

#include "support.h"

#include <winplat/atom.h>
#include <winplat/comm.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/file.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using setup_test::SetupBench;

class SupportRoutines : public SetupBench {};

TEST_F(SupportRoutines, ReadPortSettingsTakesEachDefaultOnItsOwn) {
  struct Case {
    const char* values;  // REGEDIT4 lines of the software key
    const char* port;
    WORD suspend;
    WORD low_power;
  };
  const Case cases[] = {
      {"", "COM1", 1, 0},
      {"\"SuspendSetting\"=hex:00,00\n", "COM1", 0, 0},
      {"\"AttachedTo\"=\"COM3\"\n\"SuspendSetting\"=hex:01,00\n\"LowPowerSetting\"=hex:01,00\n", "COM3", 1, 1},
      // Six characters and the terminator do not fit the 6-byte field.
      {"\"AttachedTo\"=\"COM123\"\n\"LowPowerSetting\"=hex:01,00\n", "COM1", 1, 1},
      {"\"AttachedTo\"=\"COM12\"\n", "COM12", 1, 0},
      // Stored with another type than the installers write: not theirs, the default stands.
      {"\"AttachedTo\"=dword:00000003\n\"SuspendSetting\"=dword:00000000\n", "COM1", 1, 0},
  };
  int instance = 0;
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", instance++);
    const DEVNODE node = MakeDevice(name, "Receiver", c.values);
    PortSettings settings;
    std::memset(&settings, 0x55, sizeof settings);
    ReadPortSettings(node, &settings);
    EXPECT_STREQ(settings.port, c.port) << c.values;
    EXPECT_EQ(settings.suspend, c.suspend) << c.values;
    EXPECT_EQ(settings.low_power, c.low_power) << c.values;
  }
  // A null node or record does nothing.
  PortSettings untouched{"COM7", 5, 6};
  ReadPortSettings(0, &untouched);
  EXPECT_STREQ(untouched.port, "COM7");
  EXPECT_EQ(untouched.suspend, 5);
  ReadPortSettings(MakeDevice("0100", "Receiver", ""), nullptr);
}

TEST_F(SupportRoutines, WritePortSettingsStoresTheInstallersFormats) {
  const DEVNODE node = MakeDevice("0000", "Receiver", "");
  const PortSettings settings{"COM3", 1, 0x0102};
  WritePortSettings(node, &settings);
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM3\"");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "SuspendSetting"), "\"SuspendSetting\"=hex:01,00");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "LowPowerSetting"), "\"LowPowerSetting\"=hex:02,01");  // low byte first
  PortSettings back{};
  ReadPortSettings(node, &back);
  EXPECT_STREQ(back.port, "COM3");
  EXPECT_EQ(back.low_power, 0x0102);

  const DEVNODE other = MakeDevice("0001", "Receiver", "");
  WritePortSettings(other, nullptr);
  WritePortSettings(0, &settings);
  EXPECT_EQ(SoftwareValue("Wireless\\0001", "AttachedTo"), std::nullopt);
}

TEST_F(SupportRoutines, ReadDeviceDllNameNeedsTheValueAndRoomForIt) {
  const DEVNODE with = MakeDevice("0000", "Receiver", "\"DeviceDLL\"=\"recvdev.dll\"\n");
  const DEVNODE without = MakeDevice("0001", "Receiver", "");
  char buffer[32];
  struct Case {
    DEVNODE node;
    char* buffer;
    DWORD size;
    int result;
  };
  const Case cases[] = {
      {with, buffer, sizeof buffer, 1}, {without, buffer, sizeof buffer, 0}, {with, buffer, 5, 0},
      {with, nullptr, sizeof buffer, 0}, {with, buffer, 0, 0},             {0, buffer, sizeof buffer, 0},
  };
  for (const Case& c : cases) {
    std::strcpy(buffer, "before");
    EXPECT_EQ(ReadDeviceDllName(c.node, c.buffer, c.size), c.result) << c.size;
    EXPECT_STREQ(buffer, c.result == 1 ? "recvdev.dll" : "before");
  }
}

TEST_F(SupportRoutines, GetInfPathAndGetInfStringReadTheSelectedDriversInf) {
  const std::string inf = WriteInf("receiver.inf", setup_test::ReceiverInf());
  DEVICE_INFO* record = nullptr;
  ASSERT_EQ(SetupCreateDeviceInfo(nullptr, 0, "Wireless", nullptr, &record), SETUP_OK);
  char path[260] = "before";
  EXPECT_EQ(GetInfPath(record, path, sizeof path), 0);  // no driver selected yet
  ASSERT_EQ(SetupSelectInfDriver(record, inf.c_str(), nullptr), SETUP_OK);
  EXPECT_EQ(GetInfPath(nullptr, path, sizeof path), 0);
  EXPECT_EQ(GetInfPath(record, nullptr, sizeof path), 0);
  EXPECT_EQ(GetInfPath(record, path, 0), 0);
  EXPECT_EQ(GetInfPath(record, path, -1), 0);
  ASSERT_EQ(GetInfPath(record, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), inf);

  char value[64];
  EXPECT_EQ(GetInfString(path, "Strings", "DeviceDLL", value, sizeof value), 1);
  EXPECT_STREQ(value, "recvdev.dll");
  EXPECT_EQ(GetInfString(path, "strings", "INSTALLER", value, sizeof value), 1);  // names ignore case
  EXPECT_STREQ(value, "RXSETUP.DLL");
  EXPECT_EQ(GetInfString(path, "Strings", "Nothing", value, sizeof value), 0);
  EXPECT_EQ(GetInfString(path, "Nowhere", "DeviceDLL", value, sizeof value), 0);
  EXPECT_EQ(GetInfString((m_registry.Dir() / "missing.inf").c_str(), "Strings", "DeviceDLL", value, sizeof value), 0);
  SetupDestroyDeviceList(record);
}

TEST_F(SupportRoutines, FindWirelessDeviceMatchesEitherRootDeviceWhateverTheCase) {
  EXPECT_EQ(FindWirelessDevice("Corvane FLEX Receiver"), 0);  // an empty list
  MakeDevice("0000", "Corvane FLEX Receiver", "");
  MakeDevice("0001", "Second Receiver", "");
  struct Case {
    const char* description;
    int found;
  };
  const Case cases[] = {{"Corvane FLEX Receiver", 1}, {"SECOND receiver", 1}, {"corvane flex receiver", 1},
                        {"Corvane FLEX", 0},          {"Third Receiver", 0}};
  for (const Case& c : cases) EXPECT_EQ(FindWirelessDevice(c.description), c.found) << c.description;
}

TEST_F(SupportRoutines, FillPortListCountsAHeldPortAndSkipsMissingOnes) {
  MapPorts({{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}, {5, "loopback:setup-silent-none"}});
  EXPECT_EQ(FillPortList(nullptr), 2);  // COM5's model is not registered: not there

  // COM2 held by another user of the port still exists.
  HANDLE held = CreateFileA("COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HWND dialog = nullptr;
  winplat::DialogTemplate layout;
  layout.cx = 100;
  layout.cy = 100;
  layout.controls.push_back({1000, "COMBOBOX", "", 0, 0x50000003u, 0, 0, 0, 80, 60});
  dialog = winplat::CreateDialogFromTemplate(nullptr, layout, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  HWND combo = GetDlgItem(dialog, 1000);
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("stale entry"));
  EXPECT_EQ(FillPortList(combo), 2);
  ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
  char text[16];
  SendMessageA(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "COM1");
  SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "COM2");
  CloseHandle(held);
  // The count's own opens are closed again: the port opens afresh.
  HANDLE again = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  DestroyWindow(dialog);
}

TEST_F(SupportRoutines, SelectPortTakesThePrefixFromTheTopElseTheFirstEntry) {
  winplat::DialogTemplate layout;
  layout.cx = 100;
  layout.cy = 100;
  layout.controls.push_back({1000, "COMBOBOX", "", 0, 0x50000003u, 0, 0, 0, 80, 60});
  HWND dialog = winplat::CreateDialogFromTemplate(nullptr, layout, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  HWND combo = GetDlgItem(dialog, 1000);
  for (const char* entry : {"COM2", "com3", "COM1", "COM1 (second)"}) {
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
  }
  struct Case {
    const char* port;
    LRESULT selected;
  };
  const Case cases[] = {{"COM1", 2}, {"COM3", 1}, {"cOm2", 0}, {"COM7", 0}, {"COM", 0}};
  for (const Case& c : cases) {
    SendMessageA(combo, CB_SETCURSEL, 3, 0);
    SelectPort(combo, c.port);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), c.selected) << c.port;
  }
  SendMessageA(combo, CB_SETCURSEL, 3, 0);
  SelectPort(combo, nullptr);
  SelectPort(nullptr, "COM1");
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);
  DestroyWindow(dialog);
}

TEST_F(SupportRoutines, CenterWindowUsesSignedTruncatingHalves) {
  m_host->SetScreenSize({1024, 768});
  struct Case {
    RECT start;
    int x, y;
  };
  const Case cases[] = {
      {{10, 20, 311, 221}, (1024 - 301) / 2, (768 - 201) / 2},
      // Larger than the screen: negative, truncated towards zero.
      {{0, 0, 1101, 900}, (1024 - 1101) / 2, (768 - 900) / 2},
  };
  for (const Case& c : cases) {
    winplat::DialogTemplate layout;
    HWND dialog = winplat::CreateDialogFromTemplate(nullptr, layout, nullptr, nullptr, 0);
    ASSERT_NE(dialog, nullptr);
    MoveWindow(dialog, c.start.left, c.start.top, c.start.right - c.start.left, c.start.bottom - c.start.top, FALSE);
    CenterWindow(dialog);
    RECT now{};
    GetWindowRect(dialog, &now);
    EXPECT_EQ(now.left, c.x);
    EXPECT_EQ(now.top, c.y);
    EXPECT_EQ(now.right - now.left, c.start.right - c.start.left);  // size unchanged
    EXPECT_EQ(now.bottom - now.top, c.start.bottom - c.start.top);
    DestroyWindow(dialog);
  }
}

TEST_F(SupportRoutines, TheBridgeGuardsItsArgumentsAndAMissingDeviceModule) {
  EXPECT_EQ(LoadProbe(nullptr), 0);
  ProbeHandle probe{"no-such-module.dll", nullptr, nullptr};
  char text[64] = "kept";
  DWORD code = 77;
  EXPECT_EQ(RunProbe(&probe, "COM1", text, sizeof text, &code), 0);  // nothing loaded yet
  ASSERT_EQ(LoadProbe(&probe), 1);  // the bridge loads whatever module it is to use
  EXPECT_NE(probe.probe16, nullptr);
  EXPECT_STREQ(probe.device_module, "no-such-module.dll");
  struct Case {
    ProbeHandle* probe;
    const char* port;
    char* text;
    DWORD size;
    DWORD* code;
  };
  const Case guards[] = {{nullptr, "COM1", text, sizeof text, &code}, {&probe, nullptr, text, sizeof text, &code},
                         {&probe, "COM1", nullptr, sizeof text, &code}, {&probe, "COM1", text, 0, &code},
                         {&probe, "COM1", text, sizeof text, nullptr}};
  for (const Case& c : guards) EXPECT_EQ(RunProbe(c.probe, c.port, c.text, c.size, c.code), 0);
  // The device module cannot be loaded: the bridge fails and writes nothing.
  EXPECT_EQ(RunProbe(&probe, "COM1", text, sizeof text, &code), 0);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(code, 77u);
  UnloadProbe(&probe);
  EXPECT_EQ(probe.probe16, nullptr);
  EXPECT_EQ(probe.detect, nullptr);
  EXPECT_EQ(RunProbe(&probe, "COM1", text, sizeof text, &code), 0);
  UnloadProbe(&probe);  // twice is harmless
}

}  // namespace

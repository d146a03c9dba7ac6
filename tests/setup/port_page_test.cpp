// RXPAGES's Port Settings page: what it opens with, the two suspend questions, No keeping the page
// and writing nothing, the write on apply, Test Port's three outcomes, and a machine without ports.
#include "installer_bench.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/module.h>
#include <winplat/propsheet.h>
#include <winplat/shell.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using EnumPropPagesProc = BOOL (*)(DEVICE_INFO*, LPFNADDPROPSHEETPAGE, LPARAM);

// Asked when the suspend box has been cleared; the text after it is for a box that has been ticked
// again.
constexpr char kLeaving[] =
    "Leaving the device enabled while the system is suspended may cause the computer to exit suspend mode.\n\n"
    "Do you wish to continue?";
// Compared with the message box letter by letter, so the spelling here has to follow the page's
// own string.
constexpr char kDisabling[] =
    "Disabling the device when the system is suppended will prevent you from receiving messages.\n\n"
    "Do you wish to continue?";

// Plays the part of the property sheet: it creates the page's dialog under a plain frame, sends
// the notifications a sheet would send and reads the answers. The settings are then checked in the
// registry and the questions in the host's list of message boxes.
class PortPage : public setup_test::InstallerBench {
 protected:
  // The base goes first, since it writes the INF that Record() selects. An ASSERT in SetUp keeps
  // the test body from running, so the tests can use the module and the procedure without checking
  // them.
  void SetUp() override {
    InstallerBench::SetUp();
    m_rxpages = LoadLibraryA("RXPAGES.DLL");
    ASSERT_NE(m_rxpages, nullptr);
    m_proc = reinterpret_cast<DLGPROC>(GetProcAddress(m_rxpages, "PORTSETTINGSDLGPROC"));
    ASSERT_NE(m_proc, nullptr);
  }
  // Both windows go before the library, because destroying the page still calls its dialog
  // procedure, which lives in RXPAGES. A test that destroys a window itself has to set the pointer
  // to null, or it would be destroyed again here.
  void TearDown() override {
    if (m_page != nullptr) DestroyWindow(m_page);
    if (m_frame != nullptr) DestroyWindow(m_frame);
    FreeLibrary(m_rxpages);
    InstallerBench::TearDown();
  }

  // The page as a sheet makes it: dialog 101 of RXPAGES, its record's parameter the node.
  HWND OpenPage(DEVNODE node) {
    winplat::DialogTemplate frame;
    frame.cx = 240;
    frame.cy = 200;
    m_frame = winplat::CreateDialogFromTemplate(nullptr, frame, nullptr, nullptr, 0);
    // The record lives on this function's stack, so the page can use the pointer only while it is
    // being created and has to take the node out of it then.
    PROPSHEETPAGEA record{};
    record.dwSize = PROPSHEETPAGE_RECORD_SIZE;
    record.lParam = static_cast<LPARAM>(node);
    m_page = CreateDialogParamA(m_rxpages, MAKEINTRESOURCEA(101), m_frame, m_proc, reinterpret_cast<LPARAM>(&record));
    return m_page;
  }
  // The page's answer to a notification, as the sheet reads it.
  LRESULT Notify(UINT code) {
    // For PSN_KILLACTIVE an answer of 0 lets the page go and any other value keeps it; for
    // PSN_APPLY 0 means the changes were accepted.
    PSHNOTIFY notify{};
    notify.hdr.hwndFrom = m_frame;
    notify.hdr.code = code;
    return SendMessageA(m_page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
  }
  std::string Selected() {
    char text[16] = {};
    GetWindowTextA(GetDlgItem(m_page, 1001), text, sizeof text);
    return text;
  }
  // The control's own visibility (the page itself is not shown here).
  bool Shown(int id) { return (GetWindowLongA(GetDlgItem(m_page, id), GWL_STYLE) & WS_VISIBLE) != 0; }
  // The host's list grows over the whole test, so this is the newest box, or an empty string if
  // none has been shown.
  std::string LastBoxText() {
    const auto boxes = m_host->MessageBoxes();
    return boxes.empty() ? std::string() : boxes.back().text;
  }

  HMODULE m_rxpages = nullptr;
  DLGPROC m_proc = nullptr;
  HWND m_frame = nullptr;
  HWND m_page = nullptr;
};

// The first two cases store no settings and expect suspend ticked and low power clear; the third
// stores the opposite of each and COM2, so a page that ignored the registry would fail on all
// three.
TEST_F(PortPage, OpensWithTheDefaultsOrWhatIsStored) {
  struct Case {
    std::vector<std::pair<int, std::string>> ports;
    // Registry lines for the device's settings; empty means nothing is stored and the defaults
    // apply.
    const char* values;
    bool device_dll;
    const char* selected;
    UINT suspend_box;
    UINT low_power_box;
  };
  const Case cases[] = {
      {{{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}}, "", true, "COM1", BST_CHECKED, BST_UNCHECKED},
      // No COM1 on this machine: the first port listed.
      {{{2, "loopback:setup-silent-a"}, {3, "loopback:setup-silent-b"}}, "", false, "COM2", BST_CHECKED, BST_UNCHECKED},
      {{{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}},
       "\"AttachedTo\"=\"COM2\"\n\"SuspendSetting\"=hex:00,00\n\"LowPowerSetting\"=hex:01,00\n", true, "COM2",
       BST_UNCHECKED, BST_CHECKED},
  };
  int instance = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(instance);
    MapPorts(c.ports);
    char name[16];
    // Gives 0000, 0001 and 0002, a new device for each case, so values stored for one cannot reach
    // the next.
    std::snprintf(name, sizeof name, "%04d", instance++);
    const std::string values = std::string(c.values) + (c.device_dll ? "\"DeviceDLL\"=\"recvdev.dll\"\n" : "");
    ASSERT_NE(OpenPage(MakeDevice(name, "Receiver", values)), nullptr);
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_EQ(IsDlgButtonChecked(m_page, 1002), c.suspend_box);
    EXPECT_EQ(IsDlgButtonChecked(m_page, 1003), c.low_power_box);
    // Only the visibility is off; the tick checked above is still kept in the hidden box.
    EXPECT_FALSE(Shown(1003)) << "the low-power box is never shown";
    EXPECT_EQ(Shown(1004), c.device_dll) << "Test Port needs DeviceDLL";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_page, 1001)));
    DestroyWindow(m_page);
    m_page = nullptr;
  }
}

// Follows one page through clearing the box, No, Yes, apply, and ticking it again, so every step
// depends on the state the one before it left.
TEST_F(PortPage, TheSuspendQuestionsNoKeepsThePageAndApplyWritesAllThree) {
  MapPorts({{1, "loopback:setup-silent-a"}, {2, "loopback:setup-silent-b"}});
  ASSERT_NE(OpenPage(MakeDevice("0000", "Receiver", "")), nullptr);
  // Nothing is stored, so the box opens ticked and one click clears it.
  ASSERT_TRUE(winplat::ClickButton(GetDlgItem(m_page, 1002)));  // cleared
  // The answer has to be queued before the notification, because the question is asked and
  // answered inside that call.
  m_host->AnswerMessageBoxes({IDNO});
  EXPECT_NE(Notify(PSN_KILLACTIVE), 0) << "No must keep the page";
  EXPECT_EQ(LastBoxText(), kLeaving);
  const auto box = m_host->MessageBoxes().back();
  EXPECT_EQ(box.caption, "Port Settings");
  EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONEXCLAMATION | MB_YESNO));
  EXPECT_EQ(box.owner, m_page);
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "SuspendSetting"), std::nullopt) << "No wrote something";

  m_host->AnswerMessageBoxes({IDYES});
  EXPECT_EQ(Notify(PSN_KILLACTIVE), 0);
  // One box for No and one for Yes. The count must stay at 2 through the next notification.
  EXPECT_EQ(m_host->MessageBoxes().size(), 2u);
  EXPECT_EQ(Notify(PSN_KILLACTIVE), 0);  // a confirmed change is not asked again
  EXPECT_EQ(m_host->MessageBoxes().size(), 2u);
  EXPECT_EQ(Notify(PSN_APPLY), 0);
  // Only the suspend box was touched, yet the port and the low-power value are written too, from
  // what the page shows.
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM1\"");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "SuspendSetting"), "\"SuspendSetting\"=hex:00,00");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "LowPowerSetting"), "\"LowPowerSetting\"=hex:00,00");

  // Ticked again on the same page: the other question.
  ASSERT_TRUE(winplat::ClickButton(GetDlgItem(m_page, 1002)));
  m_host->AnswerMessageBoxes({IDYES});
  EXPECT_EQ(Notify(PSN_KILLACTIVE), 0);
  EXPECT_EQ(LastBoxText(), kDisabling);
  // The port changes after the question has been answered, and apply must still write the new one:
  // index 1 is COM2.
  winplat::SelectComboItemByUser(GetDlgItem(m_page, 1001), 1);
  EXPECT_EQ(Notify(PSN_APPLY), 0);
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "AttachedTo"), "\"AttachedTo\"=\"COM2\"");
  EXPECT_EQ(SoftwareValue("Wireless\\0000", "SuspendSetting"), "\"SuspendSetting\"=hex:01,00");
}

// The receiver is on COM2 and COM1 stays silent, so the selected index alone decides between the
// last two outcomes.
TEST_F(PortPage, TestPortSaysWhatTheBridgeFoundOnThePortSelectedNow) {
  RegisterReceiver();
  MapPorts({{1, "loopback:setup-silent-a"}, {2, kReceiverTarget}});
  struct Case {
    // Stored as the device's DeviceDLL, which names the library Test Port loads. The missing one
    // is tried on the receiver's port, so its message can only come from the failed load.
    const char* device_dll;
    int port_index;  // in the list
    std::string text;
    UINT icon;
  };
  const Case cases[] = {
      {"no-such-module.dll", 1, "Cannot load device detection DLL.", MB_ICONEXCLAMATION},
      {"recvdev.dll", 0,
       "Test results indicate that the receiver cable is not connected.  Check that the receiver connector is firmly "
       "seated in the specified serial port's adapter.  Also verify all port settings, and check your PC "
       "configuration and/or diagnostic software to insure that the specified port is enabled and working properly.",
       MB_ICONEXCLAMATION},
      {"recvdev.dll", 1, "Receiver detected.", MB_ICONINFORMATION},
  };
  int instance = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char name[16];
    std::snprintf(name, sizeof name, "%04d", instance++);
    const DEVNODE node = MakeDevice(name, "Receiver", std::string("\"DeviceDLL\"=\"") + c.device_dll + "\"\n");
    winplat::VirtualClock clock;
    // The page is opened and the button clicked inside the run, because detection waits and those
    // waits should pass on the virtual clock.
    clock.Run([&] {
      ASSERT_NE(OpenPage(node), nullptr);
      ASSERT_TRUE(winplat::SelectComboItemByUser(GetDlgItem(m_page, 1001), c.port_index));
      ASSERT_TRUE(winplat::ClickButton(GetDlgItem(m_page, 1004)));
      // Page and frame both go with each case and their pointers are cleared, so the next case
      // makes its own pair and TearDown finds nothing left to destroy.
      DestroyWindow(m_page);
      m_page = nullptr;
      DestroyWindow(m_frame);
      m_frame = nullptr;
    });
    const auto box = m_host->MessageBoxes().back();
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, "Port Settings");
    // The mask leaves only the icon bits, so this check does not depend on which buttons the box
    // has.
    EXPECT_EQ(box.type & MB_ICONMASK, c.icon);
  }
  // The wait cursor for each test, and the previous one back after it.
  const auto cursors = m_host->CursorNotices();
  // Guards the first and last entries read below. The list covers all three cases: it must begin
  // with the wait cursor and end with some other shape.
  ASSERT_GE(cursors.size(), 2u);
  EXPECT_EQ(cursors[0].shape, winplat::CursorShape::Wait);
  EXPECT_NE(cursors.back().shape, winplat::CursorShape::Wait);
}

// DeviceDLL is stored, which is what Test Port needs to be shown, so the button being disabled
// here comes from the missing ports.
TEST_F(PortPage, WithoutPortsTheListAndTestPortAreOff) {
  MapPorts({});
  ASSERT_NE(OpenPage(MakeDevice("0000", "Receiver", "\"DeviceDLL\"=\"recvdev.dll\"\n")), nullptr);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_page, 1001)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_page, 1004)));
  char text[128] = {};
  GetDlgItemTextA(m_page, 1005, text, sizeof text);
  EXPECT_STREQ(text, "There is no communications port available.\nPlease configure a port for the device.");
}

// Calls the export the way setup would, with a callback that takes each page and a value that is
// handed on to it.
TEST_F(PortPage, EnumPropPagesAddsOnePageAndDestroysARefusedOne) {
  auto enum_pages = reinterpret_cast<EnumPropPagesProc>(GetProcAddress(m_rxpages, "ENUMPROPPAGES"));
  ASSERT_NE(enum_pages, nullptr);
  DEVICE_INFO* record = Record(MakeDevice("0000", "Receiver", ""));
  {
    winplat::PropertyPageCollector pages;
    EXPECT_EQ(enum_pages(record, &winplat::PropertyPageCollector::AddPage, pages.Value()), TRUE);
    EXPECT_EQ(pages.Pages().size(), 1u);
  }
  {
    winplat::PropertyPageCollector refusing;
    // With a limit of 0 the very first page is turned down. The call must still return TRUE, so a
    // refused page does not count as a failure.
    refusing.LimitPages(0);
    EXPECT_EQ(enum_pages(record, &winplat::PropertyPageCollector::AddPage, refusing.Value()), TRUE);
    EXPECT_TRUE(refusing.Pages().empty());
  }
  SetupDestroyDeviceList(record);
}

}  // namespace

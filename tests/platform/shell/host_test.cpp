// The desktop host: message boxes, tray icon calls, help, metrics, power broadcasts, and the default host.
#include "user_test_support.h"

#include <winplat/host.h>
#include <winplat/shell.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace user_test;

namespace {

// Tests make Win32 calls and then look at what the recording host received. Member order matters:
// m_host must exist before m_scope takes it, and the window class is registered before SetUp
// creates a window of it. TearDown destroys the window while those members are still alive.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_class.Atom(), 0);
    m_window = CreateWindowExA(0, "HostTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_window, nullptr);
  }
  void TearDown() override { DestroyWindow(m_window); }

  // Fills in every field whatever the flags say, so a test can show that a field without its flag
  // is ignored. The icon handle is a made-up number that is only compared. The struct starts
  // zeroed, which keeps a short tip terminated; one as long as szTip would have no terminator.
  NOTIFYICONDATAA Icon(UINT flags, const char* tip = "") const {
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data.hWnd = m_window;
    data.uID = 101;
    data.uFlags = flags;
    data.uCallbackMessage = 0x401;
    data.hIcon = reinterpret_cast<HICON>(0x1230);
    std::strncpy(data.szTip, tip, sizeof data.szTip);
    return data;
  }

  ScopedClass m_class{"HostTestWindow", DefWindowProcA};
  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scope{m_host};
  HWND m_window = nullptr;
};

TEST_F(HostTest, MessageBoxesAreRecordedWithTheirFlagsAndAnsweredFromTheScript) {
  // The script holds a single answer. The first box uses it up, and the second falls back to its
  // default button.
  m_host->AnswerMessageBoxes({IDNO});
  EXPECT_EQ(MessageBoxA(m_window, "Comm Port stolen.  Please restart the software", "Receiver",
                        MB_YESNO | MB_ICONSTOP | MB_SYSTEMMODAL),
            IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Could not initialize stack", nullptr, MB_OK | MB_SETFOREGROUND), IDOK)
      << "script exhausted: the default button";
  const auto boxes = m_host->MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, m_window);
  EXPECT_EQ(boxes[0].caption, "Receiver");
  EXPECT_EQ(boxes[0].text, "Comm Port stolen.  Please restart the software");
  EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONSTOP | MB_SYSTEMMODAL);
  EXPECT_EQ(boxes[0].thread_id, GetCurrentThreadId());
  EXPECT_EQ(boxes[1].caption, "Error") << "a null caption reads Error";
  EXPECT_EQ(boxes[1].type & MB_SETFOREGROUND, MB_SETFOREGROUND);

  // Clearing the last error first proves that the refused call itself sets it.
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(m_host->MessageBoxes().size(), 2u) << "a refused box never reaches the host";
}

// The default button counts from the first one in the set, so MB_YESNOCANCEL with MB_DEFBUTTON3
// gives IDCANCEL. A position beyond the last button falls back to the first: MB_OK with
// MB_DEFBUTTON3 gives IDOK, and MB_YESNO with MB_DEFBUTTON4 gives IDYES.
TEST(MessageBoxDefault, TheDefaultButtonIsTheOneMbDefButtonNames) {
  struct Case {
    UINT type;
    int expected;
  };
  for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL, IDOK}, Case{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                        Case{MB_YESNO, IDYES}, Case{MB_YESNO | MB_DEFBUTTON2, IDNO},
                        Case{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, Case{MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
                        Case{MB_RETRYCANCEL, IDRETRY}, Case{MB_OK | MB_DEFBUTTON3, IDOK},
                        Case{MB_YESNO | MB_DEFBUTTON4, IDYES}}) {
    EXPECT_EQ(winplat::DefaultMessageBoxResult(c.type), c.expected) << std::hex << c.type;
  }
}

// Nine calls are made and only three reach the host: the first add, the modify and the first
// delete. The rest are turned away for the icon's state, a short structure, a null pointer or a
// window handle that names no window.
TEST_F(HostTest, TrayIconCallsAreCheckedBeforeTheHostSeesThem) {
  NOTIFYICONDATAA add = Icon(NIF_MESSAGE | NIF_ICON | NIF_TIP, "Receiver: OK");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &add));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &add)) << "already up";
  NOTIFYICONDATAA modify = Icon(NIF_ICON | NIF_TIP, "Receiver: Cable Unplugged");
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &modify));
  NOTIFYICONDATAA remove = Icon(0);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &remove));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &remove)) << "no longer up";
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &modify));

  NOTIFYICONDATAA small = add;
  // One byte below the smallest accepted size, with all else valid, so the size alone causes the
  // refusal.
  small.cbSize = NOTIFYICONDATAA_V1_SIZE - 1;
  SetLastError(0);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &small));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
  NOTIFYICONDATAA stale = add;
  stale.hWnd = reinterpret_cast<HWND>(0x30003);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &stale));

  const auto calls = m_host->TrayCalls();
  // This count is what proves that the refused calls were stopped before the host; their return
  // values alone would not show it.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, NIM_ADD);
  EXPECT_EQ(calls[0].window, m_window);
  EXPECT_EQ(calls[0].id, 101u);
  EXPECT_EQ(calls[0].callback_message, 0x401u);
  EXPECT_EQ(calls[0].icon, reinterpret_cast<HICON>(0x1230));
  EXPECT_EQ(calls[0].tip, "Receiver: OK");
  EXPECT_EQ(calls[1].message, NIM_MODIFY);
  EXPECT_EQ(calls[1].tip, "Receiver: Cable Unplugged");
  // Icon put 0x401 in the structure, but without NIF_MESSAGE the host is given zero in its place.
  EXPECT_EQ(calls[1].callback_message, 0u) << "NIF_MESSAGE not given";
  EXPECT_EQ(calls[2].message, NIM_DELETE);
}

TEST_F(HostTest, TipFillingAllSixtyFourBytesIsCutAtSixtyThree) {
  NOTIFYICONDATAA add = Icon(NIF_TIP);
  // Overwrites the terminator as well, leaving 64 characters with no end mark. The reader must
  // stop at the buffer's edge and give up the last byte, which leaves 63.
  std::memset(add.szTip, 'x', sizeof add.szTip);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &add));
  EXPECT_EQ(m_host->TrayCalls().at(0).tip, std::string(63, 'x'));
}

// The icon counts as up only once the host has accepted it. Otherwise the modify would pass and
// the second add would be refused as a duplicate.
TEST_F(HostTest, AnIconTheHostRefusedIsNotUpAndCanBeAddedLater) {
  m_host->FailTrayCalls(1);
  NOTIFYICONDATAA add = Icon(NIF_MESSAGE | NIF_ICON);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &add));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &add)) << "never went up";
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &add));
  // The host records the add it refused and the one it accepted. The modify between them never got
  // that far.
  EXPECT_EQ(m_host->TrayCalls().size(), 2u);
}

// The event arrives through the message queue, with the callback message given at the add, the
// icon's id in wParam and the mouse message in lParam. The call made before the add returns false
// and queues nothing, so exactly two messages are found.
TEST_F(HostTest, TrayClicksReachTheWindowAsItsCallbackMessage) {
  EXPECT_FALSE(winplat::DeliverTrayEvent(m_window, 101, WM_RBUTTONUP)) << "no icon yet";
  NOTIFYICONDATAA add = Icon(NIF_MESSAGE | NIF_ICON);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &add));
  EXPECT_TRUE(winplat::DeliverTrayEvent(m_window, 101, WM_RBUTTONUP));
  EXPECT_TRUE(winplat::DeliverTrayEvent(m_window, 101, WM_LBUTTONDBLCLK));
  MSG msg;
  std::vector<Logged> seen;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) seen.push_back({msg.hwnd, msg.message, msg.wParam, msg.lParam});
  EXPECT_EQ(seen, (std::vector<Logged>{{m_window, 0x401, 101, WM_RBUTTONUP}, {m_window, 0x401, 101, WM_LBUTTONDBLCLK}}));
}

TEST_F(HostTest, HelpMetricsAndCursorComeFromTheHost) {
  EXPECT_TRUE(WinHelpA(m_window, "Corvane.hlp", HELP_CONTEXT, 2001));
  EXPECT_TRUE(WinHelpA(m_window, nullptr, HELP_QUIT, 0));
  const auto help = m_host->HelpCalls();
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[0].file, "Corvane.hlp");
  EXPECT_EQ(help[0].command, HELP_CONTEXT);
  EXPECT_EQ(help[0].data, 2001u);
  EXPECT_EQ(help[1].command, HELP_QUIT);

  // These sizes differ from the 1024 by 768 that DefaultHost falls back to, so a match shows that
  // the metrics really come from this host.
  m_host->SetScreenSize(SIZE{801, 601});
  m_host->SetCursorPos(POINT{17, 23});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 801);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 601);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  // An unknown metric index yields zero.
  EXPECT_EQ(GetSystemMetrics(9999), 0);
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 17);
  EXPECT_EQ(cursor.y, 23);
  EXPECT_FALSE(GetCursorPos(nullptr));
}

TEST_F(HostTest, PowerBroadcastsReachTopLevelWindowsOnly) {
  HWND child = CreateWindowExA(0, "HostTestWindow", "", WS_CHILD, 0, 0, 0, 0, m_window, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExA(0, "HostTestWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // The result counts the windows reached: m_window and second, but not the child.
  EXPECT_EQ(winplat::DeliverPowerBroadcast(PBT_APMSUSPEND, 0), 2u);
  MSG msg;
  std::vector<Logged> seen;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) seen.push_back({msg.hwnd, msg.message, msg.wParam, msg.lParam});
  ASSERT_EQ(seen.size(), 2u);
  for (const Logged& each : seen) {
    EXPECT_NE(each.hwnd, child);
    EXPECT_EQ(each.message, WM_POWERBROADCAST);
    EXPECT_EQ(each.wparam, PBT_APMSUSPEND);
  }
  // Calls the default procedure directly, since the broadcast above was a suspend notice and not a
  // query.
  EXPECT_EQ(DefWindowProcA(m_window, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE) << "queries are granted";
  DestroyWindow(second);
}

// With no desktop to ask, the box is answered at once. MB_DEFBUTTON2 selects the second button of
// OK and Cancel, hence IDCANCEL, and the caption and text must both appear in the output.
TEST(DefaultHost, MessageBoxesGoToStandardErrorAndTakeTheDefaultButton) {
  winplat::ScopedHost scope(std::make_shared<winplat::DefaultHost>());
  testing::internal::CaptureStderr();
  const int answer = MessageBoxA(nullptr, "Fatal Serial Device Error 38.  Please restart", "Receiver",
                                 MB_OKCANCEL | MB_DEFBUTTON2 | MB_SYSTEMMODAL);
  const std::string output = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_NE(output.find("Receiver"), std::string::npos) << output;
  EXPECT_NE(output.find("Fatal Serial Device Error 38.  Please restart"), std::string::npos) << output;
}

// Calls the host directly instead of through the Win32 functions, so no window is needed. Both
// calls succeed whether or not they are logged; the variable changes only the output.
TEST(DefaultHost, TrayAndHelpCallsAreLoggedOnlyWhenAsked) {
  struct Case {
    bool log;
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    if (c.log) {
      setenv("WINPLAT_HOST_LOG", "1", 1);
    } else {
      unsetenv("WINPLAT_HOST_LOG");
    }
    // Built after the variable is set, so each round has a host that can see the current setting
    // even if it is read only at construction.
    winplat::DefaultHost host;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(host.NotifyIcon({NIM_ADD, nullptr, 101, NIF_TIP, 0, nullptr, "Receiver: OK"}));
    EXPECT_TRUE(host.Help({nullptr, "Corvane.hlp", HELP_CONTEXT, 7}));
    const std::string output = testing::internal::GetCapturedStderr();
    if (c.log) {
      EXPECT_NE(output.find("Receiver: OK"), std::string::npos) << output;
      EXPECT_NE(output.find("Corvane.hlp"), std::string::npos) << output;
    } else {
      EXPECT_EQ(output, "");
    }
    EXPECT_EQ(host.TrackPopupMenu({nullptr, 0, 0, 0, nullptr, {}}), 0u) << "menus are dismissed";
  }
  // The environment outlives the test, so the variable is removed to keep later tests from
  // logging.
  unsetenv("WINPLAT_HOST_LOG");
}

// A bad value is dropped as a whole, not half by half: 99999x10 gives 1024 by 768 and doesn't keep
// the 10. A missing height, a zero width and trailing text lead to the same fallback.
TEST(DefaultHost, ScreenSizeComesFromTheEnvironmentWhenWellFormed) {
  struct Case {
    const char* value;
    LONG cx;
    LONG cy;
  };
  for (const Case& c : {Case{"640x480", 640, 480}, Case{"640x", 1024, 768}, Case{"0x480", 1024, 768},
                        Case{"640x480junk", 1024, 768}, Case{"99999x10", 1024, 768}}) {
    setenv("WINPLAT_SCREEN", c.value, 1);
    // Keeps anything the host prints while it is being built out of the test output; the captured
    // text is discarded.
    testing::internal::CaptureStderr();
    winplat::DefaultHost host;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.ScreenSize().cx, c.cx) << c.value;
    EXPECT_EQ(host.ScreenSize().cy, c.cy) << c.value;
  }
  unsetenv("WINPLAT_SCREEN");
}

}  // namespace

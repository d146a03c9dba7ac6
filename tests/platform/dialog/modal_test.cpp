// Modal dialogs: the loop runs until EndDialog, the owner is disabled meanwhile, and quit requests pass through.
#include "dialog_test_support.h"

#include <winplat/base.h>
#include <winplat/dialog.h>
#include <winplat/sync.h>

#include <gtest/gtest.h>

#include "window/window_record.h"

using namespace dialog_test;

namespace {

// Exercises the modal dialog call, which blocks its caller, by acting from inside the dialog's own
// message loop. A ScopedModalDialogHook callback receives the dialog and posts a message or a
// quit; the loop picks it up after the callback returns, the dialog procedure turns it into
// EndDialog, and the value given there comes back from DialogBoxParamA. The fixture supplies the
// owner window, whose enabled state is checked during and after the call.
constexpr UINT kClickOkLater = WM_APP + 7;

// A port prompt in the manner of the installers: fills the list, and on
// OK or Cancel copies the selection into the caller's buffer.
INT_PTR CALLBACK PortPromptProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      // Keeps the caller's std::string pointer with the dialog so that the later WM_COMMAND can
      // reach it. The string must therefore outlive the modal call.
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      for (const char* port : {"COM1", "COM2"}) {
        SendDlgItemMessageA(dialog, 1000, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(port));
      }
      SendDlgItemMessageA(dialog, 1000, CB_SETCURSEL, 0, 0);
      return FALSE;
    case WM_COMMAND:
      // Closing the dialog by its close box also arrives here, as IDCANCEL.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        auto* port = reinterpret_cast<std::string*>(GetWindowLongPtrA(dialog, DWLP_USER));
        *port = TextOf(GetDlgItem(dialog, 1000));
        EndDialog(dialog, LOWORD(wparam) == IDOK ? 1 : 0);
        return TRUE;
      }
      return FALSE;
    case kClickOkLater:
      winplat::ClickButton(GetDlgItem(dialog, IDOK));
      return TRUE;
    default:
      return FALSE;
  }
}

// Ends the dialog while it is still being initialised; 77 cannot be mistaken for the 0 of Cancel
// or the -1 of failure.
INT_PTR CALLBACK EndsAtOnceProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) EndDialog(dialog, 77);
  return FALSE;
}

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = Program();
    wc.lpszClassName = "ModalOwner";
    // The result is not checked because SetUp runs for each test and the class may already be
    // registered; the assertion on the window below covers a real failure.
    RegisterClassA(&wc);
    m_owner = CreateWindowExA(0, "ModalOwner", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                              Program(), nullptr);
    ASSERT_NE(m_owner, nullptr);
  }
  void TearDown() override { DestroyWindow(m_owner); }
  HWND m_owner = nullptr;
};

TEST_F(ModalTest, RunsUntilEndDialogWithTheOwnerDisabledAndGivesTheResult) {
  std::string port;
  // Both flags start as the opposite of what is expected, so a hook that never ran would fail the
  // test.
  bool owner_was_enabled = true;
  bool dialog_was_visible = false;
  HWND seen_dialog = nullptr;
  winplat::ScopedModalDialogHook hook([&](HWND dialog) {
    seen_dialog = dialog;
    owner_was_enabled = IsWindowEnabled(m_owner) != FALSE;
    dialog_was_visible = IsWindowVisible(dialog) != FALSE;
    // The user picks the second port, then OK arrives through the loop.
    winplat::SelectComboItemByUser(GetDlgItem(dialog, 1000), 1);
    // Posted rather than sent, so the click happens in the loop: index 1 selects "COM2", and OK
    // makes the result 1.
    PostMessageA(dialog, kClickOkLater, 0, 0);
  });
  const INT_PTR result = DialogBoxParamA(Program(), MAKEINTRESOURCEA(kModal), m_owner, PortPromptProc,
                                         reinterpret_cast<LPARAM>(&port));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(port, "COM2");
  EXPECT_FALSE(owner_was_enabled);
  EXPECT_TRUE(dialog_was_visible);
  EXPECT_TRUE(IsWindowEnabled(m_owner)) << "the owner is enabled again";
  EXPECT_FALSE(IsWindow(seen_dialog)) << "the dialog is gone";
}

TEST_F(ModalTest, CloseBoxMeansCancelAndAnEndDuringInitSkipsTheLoop) {
  std::string port;
  {
    winplat::ScopedModalDialogHook hook([](HWND dialog) { PostMessageA(dialog, WM_CLOSE, 0, 0); });
    EXPECT_EQ(DialogBoxParamA(Program(), MAKEINTRESOURCEA(kModal), m_owner, PortPromptProc,
                              reinterpret_cast<LPARAM>(&port)),
              0);
    EXPECT_EQ(port, "COM1") << "Cancel also takes the selection";
  }
  int hook_calls = 0;
  winplat::ScopedModalDialogHook hook([&](HWND) { ++hook_calls; });
  EXPECT_EQ(DialogBoxParamA(Program(), MAKEINTRESOURCEA(kModal), m_owner, EndsAtOnceProc, 0), 77);
  EXPECT_EQ(hook_calls, 0) << "ended before it was shown";
  EXPECT_TRUE(IsWindowEnabled(m_owner));
  EXPECT_EQ(winplat::TopLevelWindows(GetCurrentThreadId()).size(), 1u) << "only the owner is left";
}

TEST_F(ModalTest, QuitRequestEndsTheLoopAndReachesTheOuterLoop) {
  winplat::ScopedModalDialogHook hook([](HWND) { PostQuitMessage(5); });
  std::string port;
  EXPECT_EQ(DialogBoxParamA(Program(), MAKEINTRESOURCEA(kModal), m_owner, PortPromptProc,
                            reinterpret_cast<LPARAM>(&port)),
            0);
  MSG msg{};
  // PeekMessageA does not block if the quit was lost, and PM_REMOVE keeps it from ending the loop
  // of a later test.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_TRUE(IsWindowEnabled(m_owner));
}

TEST_F(ModalTest, FailuresGiveMinusOne) {
  EXPECT_EQ(DialogBoxParamA(Program(), MAKEINTRESOURCEA(999), m_owner, PortPromptProc, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_TRUE(IsWindowEnabled(m_owner));
  // The owner is a valid window, so this checks that being a window is not enough.
  EXPECT_FALSE(EndDialog(m_owner, 1)) << "not a dialog";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace

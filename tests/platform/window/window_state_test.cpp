// A window's long values, user data, text, visibility, enabled state and geometry.
#include "user_test_support.h"

#include <winplat/window.h>

#include <gtest/gtest.h>

#include <vector>

using namespace user_test;

namespace {

// Calls the window functions on a hidden top-level window and its child, and checks return values,
// the last error and the messages that reach the procedure. SeenProc logs a chosen few messages
// into the vector behind g_seen and passes everything on to DefWindowProcA. SetUp sets g_seen only
// after both windows exist, so messages from their creation stay out of the lists that the tests
// compare as a whole.
std::vector<Logged>* g_seen = nullptr;

LRESULT SeenProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Tests compare the log for exact equality, so adding a message to this filter can break their
  // expected lists.
  if (g_seen != nullptr && (message == WM_SHOWWINDOW || message == WM_ENABLE || message == WM_MOVE ||
                            message == WM_SIZE || message == WM_USER)) {
    g_seen->push_back({hwnd, message, wparam, lparam});
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Answers WM_USER itself with 99, which tells it apart from the 0 that comes back through
// SeenProc. That message is then not logged; the rest goes through SeenProc as before.
LRESULT SubclassProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) return 99;
  return SeenProc(hwnd, message, wparam, lparam);
}

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_class.Atom(), 0);
    m_top = CreateWindowExA(0, "StateClass", "CVWND00000", WS_OVERLAPPEDWINDOW, 100, 50, 200, 120, nullptr,
                            nullptr, nullptr, nullptr);
    // For a WS_CHILD window the menu argument carries the child's id, here 1027, and the position
    // is relative to the parent.
    m_child = CreateWindowExA(0, "StateClass", "child", WS_CHILD | WS_VISIBLE, 10, 20, 30, 40, m_top,
                              reinterpret_cast<HMENU>(1027), nullptr, nullptr);
    ASSERT_NE(m_top, nullptr);
    ASSERT_NE(m_child, nullptr);
    g_seen = &m_seen;
  }
  void TearDown() override {
    // Cleared before the windows go, so their destruction is not logged.
    g_seen = nullptr;
    // Destroying the parent also destroys m_child.
    DestroyWindow(m_top);
  }

  // The 12 is the count of extra bytes per window that ExtraBytesAreBoundsChecked indexes.
  ScopedClass m_class{"StateClass", SeenProc, 12};
  HWND m_top = nullptr;
  HWND m_child = nullptr;
  std::vector<Logged> m_seen;
};

TEST_F(WindowState, UserDataHoldsAFullPointerAndTheLongCallsSeeItsLowHalf) {
  const LONG_PTR address = static_cast<LONG_PTR>(0x00007F1234567890LL);
  EXPECT_EQ(SetWindowLongPtrA(m_top, GWLP_USERDATA, address), 0);
  EXPECT_EQ(GetWindowLongPtrA(m_top, GWLP_USERDATA), address);
  // The low 32 bits of 0x00007F1234567890 are 0x34567890; the upper half, 0x00007F12, is lost to
  // the LONG call.
  EXPECT_EQ(GetWindowLongA(m_top, GWL_USERDATA), static_cast<LONG>(0x34567890));
  EXPECT_EQ(SetWindowLongPtrA(m_top, GWLP_USERDATA, 0), address) << "the setter returns the previous value";
  // Returns 0 because the line before cleared the slot. The write replaces all 64 bits: -5 is
  // 0xFFFFFFFB as a LONG and is stored as 0xFFFFFFFFFFFFFFFB.
  EXPECT_EQ(SetWindowLongA(m_top, GWL_USERDATA, -5), 0);
  EXPECT_EQ(GetWindowLongPtrA(m_top, GWLP_USERDATA), -5) << "a LONG is stored sign-extended";
}

TEST_F(WindowState, ExtraBytesAreBoundsChecked) {
  // 12 extra bytes: LONGs at 0..8, pointers at 0..4.
  struct Case {
    int index;
    bool long_ok;
    bool pointer_ok;
  };
  // A value fits if index plus its size is at most 12. At index 8 a LONG ends at 12 and fits,
  // while a pointer would end at 16; at index 9 even a LONG would end at 13.
  for (const Case& c : {Case{0, true, true}, Case{4, true, true}, Case{8, true, false}, Case{9, false, false},
                        Case{12, false, false}}) {
    // The setter returns the previous value, which may be 0 on success too, so only the last error
    // tells failure apart. It must be cleared before each call.
    SetLastError(0);
    SetWindowLongA(m_top, c.index, 0x11223344);
    EXPECT_EQ(GetLastError(), c.long_ok ? 0u : ERROR_INVALID_INDEX) << c.index;
    if (c.long_ok) {
      EXPECT_EQ(GetWindowLongA(m_top, c.index), 0x11223344) << c.index;
    }
    SetLastError(0);
    SetWindowLongPtrA(m_top, c.index, 0x0102030405060708LL);
    EXPECT_EQ(GetLastError(), c.pointer_ok ? 0u : ERROR_INVALID_INDEX) << c.index;
    if (c.pointer_ok) {
      // Read back before the next case writes, because the slots overlap: a pointer at 4 covers
      // bytes 4 to 11, and the LONG at 8 lands inside it.
      EXPECT_EQ(GetWindowLongPtrA(m_top, c.index), 0x0102030405060708LL) << c.index;
    }
  }
}

TEST_F(WindowState, StyleIdAndProcedureSlots) {
  EXPECT_EQ(GetWindowLongA(m_child, GWL_ID), 1027);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(m_child, GWL_STYLE)) & WS_CHILD, WS_CHILD);
  EXPECT_EQ(GetWindowLongPtrA(m_child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(m_top));

  // A procedure address does not fit a LONG here: the 32-bit calls refuse.
  for (int index : {GWL_WNDPROC, GWL_HINSTANCE}) {
    SetLastError(0);
    EXPECT_EQ(GetWindowLongA(m_top, index), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  }
  SetLastError(0);
  EXPECT_EQ(SetWindowLongA(m_top, GWL_WNDPROC, 1234), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // WM_USER still ends in DefWindowProcA, which returns 0. Had 1234 been stored, this call would
  // jump to that address.
  EXPECT_EQ(SendMessageA(m_top, WM_USER, 0, 0), 0) << "the procedure is unchanged";

  const LONG_PTR previous = SetWindowLongPtrA(m_top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc));
  EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(&SeenProc));
  EXPECT_EQ(SendMessageA(m_top, WM_USER, 0, 0), 99);
  // Calls the old procedure directly, past SubclassProc, so the answer is 0 and not 99.
  EXPECT_EQ(CallWindowProcA(reinterpret_cast<WNDPROC>(previous), m_top, WM_USER, 1, 2), 0);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongA(m_top, -99), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
}

TEST_F(WindowState, TextIsSetAndReadThroughTheProcedure) {
  char text[64];
  // The returned length leaves out the terminator: "CVWND00000" has 10 characters.
  EXPECT_EQ(GetWindowTextA(m_top, text, sizeof text), 10);
  EXPECT_STREQ(text, "CVWND00000");
  ASSERT_TRUE(SetWindowTextA(m_top, "Receiver Status"));
  EXPECT_EQ(GetWindowTextLengthA(m_top), 15);
  EXPECT_EQ(GetWindowTextA(m_top, text, 9), 8) << "size - 1 chars and a terminator";
  EXPECT_STREQ(text, "Receiver");
  // With size 0 there is no room even for the terminator, so nothing is copied.
  EXPECT_EQ(GetWindowTextA(m_top, text, 0), 0);
}

TEST_F(WindowState, VisibilityFollowsTheParentAndShowWindowReportsThePreviousState) {
  EXPECT_FALSE(IsWindowVisible(m_top)) << "created hidden";
  EXPECT_FALSE(IsWindowVisible(m_child)) << "a visible child of a hidden parent is not visible";
  // The result is the earlier visibility, not success: FALSE because the window was hidden.
  EXPECT_FALSE(ShowWindow(m_top, SW_RESTORE));
  // The child's own WS_VISIBLE bit was set all along; showing the parent is enough.
  EXPECT_TRUE(IsWindowVisible(m_child));
  // Changes nothing, so it adds no entry to the log compared at the end.
  EXPECT_TRUE(ShowWindow(m_top, SW_SHOWNORMAL)) << "already visible";
  EXPECT_TRUE(ShowWindow(m_top, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(m_top));
  // WM_SHOWWINDOW only for real changes.
  EXPECT_EQ(m_seen, (std::vector<Logged>{{m_top, WM_SHOWWINDOW, TRUE, 0}, {m_top, WM_SHOWWINDOW, FALSE, 0}}));
}

TEST_F(WindowState, EnableWindowReportsWhetherItWasDisabled) {
  EXPECT_TRUE(IsWindowEnabled(m_child));
  // The result tells whether the window was disabled before: FALSE here, since it was enabled.
  EXPECT_FALSE(EnableWindow(m_child, FALSE));
  EXPECT_FALSE(IsWindowEnabled(m_child));
  // Disabling again reports TRUE and sends no WM_ENABLE, so three calls leave two log entries.
  EXPECT_TRUE(EnableWindow(m_child, FALSE));
  EXPECT_TRUE(EnableWindow(m_child, TRUE));
  EXPECT_TRUE(IsWindowEnabled(m_child));
  EXPECT_EQ(m_seen, (std::vector<Logged>{{m_child, WM_ENABLE, FALSE, 0}, {m_child, WM_ENABLE, TRUE, 0}}));
}

TEST_F(WindowState, GeometryOfTopLevelAndChildWindows) {
  RECT rect;
  ASSERT_TRUE(GetWindowRect(m_top, &rect));
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  // Right and bottom are origin plus size: 100 + 200 = 300 and 50 + 120 = 170.
  EXPECT_EQ(rect.right, 300);
  EXPECT_EQ(rect.bottom, 170);
  ASSERT_TRUE(GetWindowRect(m_child, &rect));
  // 100 + 10 = 110 and 50 + 20 = 70: no caption or border is added, although the parent has
  // WS_OVERLAPPEDWINDOW.
  EXPECT_EQ(rect.left, 110) << "screen coordinates: the parent's origin plus the child's position";
  EXPECT_EQ(rect.top, 70);
  ASSERT_TRUE(GetClientRect(m_child, &rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 30);
  EXPECT_EQ(rect.bottom, 40);
  POINT point{5, 5};
  // The child's origin is (110,70) on the screen, so (5,5) becomes (115,75). Taking off the top
  // window's (100,50) below leaves (15,25).
  ASSERT_TRUE(ClientToScreen(m_child, &point));
  EXPECT_EQ(point.x, 115);
  EXPECT_EQ(point.y, 75);
  ASSERT_TRUE(ScreenToClient(m_top, &point));
  EXPECT_EQ(point.x, 15);
  EXPECT_EQ(point.y, 25);
}

TEST_F(WindowState, MovingAndSizingSendOnlyWhatChanged) {
  ASSERT_TRUE(SetWindowPos(m_top, nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  ASSERT_TRUE(SetWindowPos(m_top, nullptr, 0, 0, 64, 32, SWP_NOMOVE | SWP_NOZORDER));
  // Position and size are the ones already set, so neither WM_MOVE nor WM_SIZE is sent.
  ASSERT_TRUE(MoveWindow(m_top, 7, 9, 64, 32, FALSE));
  // MAKELONG puts x or width in the low word and y or height in the high word.
  EXPECT_EQ(m_seen, (std::vector<Logged>{{m_top, WM_MOVE, 0, MAKELONG(7, 9)},
                                         {m_top, WM_SIZE, SIZE_RESTORED, MAKELONG(64, 32)}}));
  RECT rect;
  GetWindowRect(m_top, &rect);
  EXPECT_EQ(rect.right - rect.left, 64);
  EXPECT_EQ(rect.bottom - rect.top, 32);
}

TEST_F(WindowState, ForegroundIsTheTopLevelWindow) {
  // Asking for a child succeeds, but its top-level window is what becomes the foreground window.
  EXPECT_TRUE(SetForegroundWindow(m_child));
  EXPECT_EQ(GetForegroundWindow(), m_top);
  EXPECT_TRUE(BringWindowToTop(m_top));
  EXPECT_EQ(GetForegroundWindow(), m_top);
  EXPECT_TRUE(IsChild(m_top, m_child));
  EXPECT_FALSE(IsChild(m_child, m_top));
}

}  // namespace

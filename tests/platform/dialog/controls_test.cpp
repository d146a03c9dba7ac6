// Controls with real state: buttons and check boxes, edits, drop-down lists and the trackbar, and their notifications.
#include "dialog_test_support.h"

#include <winplat/base.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>

#include <gtest/gtest.h>

using namespace dialog_test;

namespace {

// Checks buttons, check boxes, edits, drop-down lists and a trackbar inside a real dialog, through
// both their state and the notifications they send. The fixture builds a fresh dialog whose
// procedure records what it receives, then empties the record so that creation messages do not
// count. Tests change controls in two ways: by message through Send, as a program does, and by
// winplat helpers that act as the user. SeenOf then tells the two apart, since user actions must
// reach the dialog as WM_COMMAND or WM_HSCROLL while changes by message stay silent. The last test
// leaves the fixture and creates a trackbar in a plain window.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole recorder is reset, claim included, before the dialog exists, because its procedure
    // starts recording during creation.
    Recorded() = Recorder{};
    m_dialog = MakeEveryControlDialog();
    ASSERT_NE(m_dialog, nullptr);
    // Drops WM_INITDIALOG and whatever else arrived while the dialog was built, so tests can
    // compare exact message counts.
    Recorded().seen.clear();
  }
  void TearDown() override { DestroyWindow(m_dialog); }
  HWND Item(int id) const { return GetDlgItem(m_dialog, id); }
  LRESULT Send(int id, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) const {
    return SendDlgItemMessageA(m_dialog, id, message, wparam, lparam);
  }
  static LPARAM Text(const char* text) { return reinterpret_cast<LPARAM>(text); }
  std::string ItemText(int id, int index) const {
    const LRESULT length = Send(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
    if (length < 0) return "<none>";
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    Send(id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
  }
  HWND m_dialog = nullptr;
};

TEST_F(ControlsTest, ButtonClicksNotifyTheParentAndAutoCheckBoxesToggle) {
  ASSERT_TRUE(winplat::ClickButton(Item(3)));
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  // WM_COMMAND packs the control id into the low word of wparam and the notification code into the
  // high word; lparam carries the control's handle.
  EXPECT_EQ(LOWORD(commands[0].wparam), 3);
  EXPECT_EQ(HIWORD(commands[0].wparam), BN_CLICKED);
  EXPECT_EQ(reinterpret_cast<HWND>(commands[0].lparam), Item(3));
  EXPECT_EQ(Send(3, BM_GETCHECK), BST_UNCHECKED) << "push buttons keep no check";

  Recorded().seen.clear();
  EXPECT_EQ(Send(1002, BM_GETCHECK), BST_UNCHECKED);
  Send(1002, BM_CLICK);
  EXPECT_EQ(Send(1002, BM_GETCHECK), BST_CHECKED);
  // The box is toggled once by BM_CLICK and once by the user helper. Both routes must notify,
  // which gives the two commands counted below.
  winplat::ClickButton(Item(1002));
  EXPECT_EQ(Send(1002, BM_GETCHECK), BST_UNCHECKED);
  EXPECT_EQ(SeenOf(WM_COMMAND).size(), 2u);
  Send(1002, BM_SETCHECK, BST_INDETERMINATE);
  EXPECT_EQ(Send(1002, BM_GETCHECK), BST_UNCHECKED) << "a two-state box refuses the third state";
  Send(1002, BM_SETCHECK, BST_CHECKED);
  // The count is still the two from the clicks above, as the record was not cleared in between.
  EXPECT_EQ(SeenOf(WM_COMMAND).size(), 2u) << "setting the check by message notifies nothing";

  // The user cannot click what is disabled, hidden, or not a button.
  Recorded().seen.clear();
  // Clearing the last error first proves that the code read below was set by this call and not
  // left over from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(winplat::ClickButton(Item(4)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The message route has no result to check here; the empty WM_COMMAND record at the end of the
  // test shows that the disabled button ignored it.
  Send(4, BM_CLICK);
  EnableWindow(Item(3), FALSE);
  EXPECT_FALSE(winplat::ClickButton(Item(3)));
  // Enabled again before it is hidden, so that being hidden is the sole reason for the next
  // refusal.
  EnableWindow(Item(3), TRUE);
  ShowWindow(Item(3), SW_HIDE);
  EXPECT_FALSE(winplat::ClickButton(Item(3)));
  // 1027 is a static text, so it is refused for its class although it is a valid child window.
  EXPECT_FALSE(winplat::ClickButton(Item(1027)));
  EXPECT_FALSE(winplat::ClickButton(reinterpret_cast<HWND>(0x5151)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty());
}

TEST_F(ControlsTest, NumberEditTakesOnlyTypedDigitsUpToItsLimit) {
  HWND edit = Item(1047);
  // Empties the edit, which the template fills with "7". The exact count of four changes below
  // also shows that this call sends no notification.
  SetWindowTextA(edit, "");
  // Starts at a value no count can have, so a helper that failed to write it would be noticed.
  int accepted = -1;
  // Seven characters are typed and four are digits. The letter, the dash and the space are dropped
  // one by one without stopping the rest, and each accepted digit sends its own EN_CHANGE.
  ASSERT_TRUE(winplat::TypeIntoEdit(edit, "1a2-3 4", &accepted));
  EXPECT_EQ(TextOf(edit), "1234");
  EXPECT_EQ(accepted, 4);
  auto changes = SeenOf(WM_COMMAND);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(LOWORD(changes[0].wparam), 1047);
  EXPECT_EQ(HIWORD(changes[0].wparam), EN_CHANGE);

  Send(1047, EM_LIMITTEXT, 5);
  EXPECT_EQ(Send(1047, EM_GETLIMITTEXT), 5);
  // Four digits are already there and the limit is five, so "5" fits while "6" and "7" are
  // refused.
  winplat::TypeIntoEdit(edit, "567", &accepted);
  EXPECT_EQ(TextOf(edit), "12345");
  EXPECT_EQ(accepted, 1);
  // Backspace works although it is no digit, and it makes room under the limit: "12345" becomes
  // "123", then "1239".
  winplat::TypeIntoEdit(edit, "\b\b9", &accepted);
  EXPECT_EQ(TextOf(edit), "1239");

  // Text set by the program is taken as it is.
  SetWindowTextA(edit, "12abc-99");
  EXPECT_EQ(TextOf(edit), "12abc-99");
  // Starts as TRUE so that the FALSE below must have been written by the call. The trailing
  // letters make the whole text unreadable as a number, and the leading 12 is not returned.
  BOOL translated = TRUE;
  EXPECT_EQ(GetDlgItemInt(m_dialog, 1047, &translated, FALSE), 0u);
  EXPECT_FALSE(translated);

  // A plain edit takes anything; a disabled one takes nothing from the user.
  HWND plain = Item(1048);
  winplat::TypeIntoEdit(plain, "a-1", &accepted);
  EXPECT_EQ(TextOf(plain), "a-1");
  EnableWindow(plain, FALSE);
  EXPECT_FALSE(winplat::TypeIntoEdit(plain, "x"));
  EXPECT_EQ(TextOf(plain), "a-1");
}

TEST_F(ControlsTest, DropDownListKeepsItemsSelectionAndSearches) {
  // 1001 is sorted, letter case ignored; 1000 keeps the order of adding.
  for (const char* port : {"COM3", "com1", "COM2"}) {
    // CB_ADDSTRING returns the index of the new item or a negative error, so zero or more means
    // success. In the sorted list that index depends on the text.
    EXPECT_GE(Send(1001, CB_ADDSTRING, 0, Text(port)), 0);
    EXPECT_GE(Send(1000, CB_ADDSTRING, 0, Text(port)), 0);
  }
  EXPECT_EQ(Send(1001, CB_GETCOUNT), 3);
  EXPECT_EQ(ItemText(1001, 0), "com1");
  EXPECT_EQ(ItemText(1001, 1), "COM2");
  EXPECT_EQ(ItemText(1001, 2), "COM3");
  EXPECT_EQ(ItemText(1000, 0), "COM3");
  // With three items, index 3 is the first one out of range.
  EXPECT_EQ(ItemText(1000, 3), "<none>");
  EXPECT_EQ(Send(1000, CB_GETLBTEXTLEN, 7), CB_ERR);

  EXPECT_EQ(Send(1000, CB_GETCURSEL), CB_ERR) << "nothing selected at first";
  EXPECT_EQ(TextOf(Item(1000)), "");
  EXPECT_EQ(Send(1000, CB_SETCURSEL, 2), 2);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), 2);
  EXPECT_EQ(TextOf(Item(1000)), "COM2") << "the window text is the selected item";
  EXPECT_EQ(Send(1000, CB_SETCURSEL, 3), CB_ERR);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), CB_ERR) << "a bad index clears the selection";
  EXPECT_EQ(TextOf(Item(1000)), "");

  // One search and its expected index. The search begins at the item after start, so -1 begins at
  // the top, and it wraps past the end until it has tried start itself.
  struct Find {
    UINT message;
    int start;
    const char* text;
    LRESULT found;
  };
  // The exact search needs the whole text and the other one a prefix, both ignoring case. For
  // example, "co" from 2 runs off the end and wraps to item 0, while "COM22" is longer than the
  // items and matches none.
  const Find finds[] = {
      {CB_FINDSTRINGEXACT, -1, "COM1", 1},  // in 1000: COM3, com1, COM2
      {CB_FINDSTRINGEXACT, -1, "COM", CB_ERR},
      {CB_FINDSTRINGEXACT, 1, "com1", 1},   // wraps around to itself
      {CB_FINDSTRINGEXACT, 0, "com3", 0},   // starts after 0, wraps to 0
      {CB_FINDSTRING, -1, "co", 0},
      {CB_FINDSTRING, 0, "co", 1},
      {CB_FINDSTRING, 2, "co", 0},
      {CB_FINDSTRING, -1, "COM22", CB_ERR},
  };
  for (const Find& f : finds) {
    SCOPED_TRACE(std::string(f.text) + " from " + std::to_string(f.start));
    EXPECT_EQ(Send(1000, f.message, static_cast<WPARAM>(f.start), Text(f.text)), f.found);
  }
  // Unlike the plain searches, this one also moves the selection to what it finds.
  EXPECT_EQ(Send(1000, CB_SELECTSTRING, static_cast<WPARAM>(-1), Text("com2")), 2);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), 2);
  EXPECT_EQ(Send(1000, CB_SELECTSTRING, static_cast<WPARAM>(-1), Text("LPT")), CB_ERR);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), 2) << "a failed search leaves the selection";
  // Returns the number of items left. COM2 was selected at index 2 and slides to index 1 when item
  // 0 goes.
  EXPECT_EQ(Send(1000, CB_DELETESTRING, 0), 2);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), 1) << "the selection follows its item";
  // Covers every step since the fixture cleared the record, so adding, selecting, searching and
  // deleting all stay silent.
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty()) << "selection by message notifies nothing";

  ASSERT_TRUE(winplat::SelectComboItemByUser(Item(1000), 0));
  auto commands = SeenOf(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wparam), 1000);
  EXPECT_EQ(HIWORD(commands[0].wparam), CBN_SELCHANGE);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), 0);
  // Two items remain after the deletion, so index 5 is refused.
  EXPECT_FALSE(winplat::SelectComboItemByUser(Item(1000), 5));

  EXPECT_EQ(Send(1000, CB_RESETCONTENT), CB_OKAY);
  EXPECT_EQ(Send(1000, CB_GETCOUNT), 0);
  EXPECT_EQ(Send(1000, CB_GETCURSEL), CB_ERR);
  EXPECT_EQ(Send(1000, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), Text("COM1")), CB_ERR);
}

TEST_F(ControlsTest, TrackbarClampsItsPositionAndReportsUserMoves) {
  EXPECT_EQ(Send(1034, TBM_GETRANGEMIN), 0);
  EXPECT_EQ(Send(1034, TBM_GETRANGEMAX), 100);
  // Until a program sets it, the page size follows the range as a fifth of it: 20 for 0 to 100
  // here, and 200 for 0 to 1000 further down.
  EXPECT_EQ(Send(1034, TBM_GETPAGESIZE), 20);
  EXPECT_EQ(Send(1034, TBM_GETLINESIZE), 1);

  Send(1034, TBM_SETPOS, TRUE, 70);
  EXPECT_EQ(Send(1034, TBM_GETPOS), 70);
  Send(1034, TBM_SETRANGEMAX, FALSE, 7);
  EXPECT_EQ(Send(1034, TBM_GETPOS), 7) << "a smaller range pulls the position in";
  Send(1034, TBM_SETPOS, TRUE, -3);
  EXPECT_EQ(Send(1034, TBM_GETPOS), 0);
  // MAKELONG puts the minimum in the low word and the maximum in the high word. The position was
  // 0, so the new minimum pulls it up to 10.
  Send(1034, TBM_SETRANGE, TRUE, MAKELONG(10, 500));
  EXPECT_EQ(Send(1034, TBM_GETRANGEMIN), 10);
  EXPECT_EQ(Send(1034, TBM_GETRANGEMAX), 500);
  EXPECT_EQ(Send(1034, TBM_GETPOS), 10);
  Send(1034, TBM_SETRANGEMAX, FALSE, 0);
  EXPECT_EQ(Send(1034, TBM_GETPOS), 10) << "min above max: the minimum holds";
  // Brings back a normal range after the inverted one; the page size and the user move below
  // depend on its maximum of 1000.
  Send(1034, TBM_SETRANGE, FALSE, MAKELONG(0, 1000));
  EXPECT_EQ(Send(1034, TBM_SETPAGESIZE, 0, 50), 200) << "returns the previous size";
  EXPECT_EQ(Send(1034, TBM_GETPAGESIZE), 50);
  EXPECT_EQ(Send(1034, TBM_SETLINESIZE, 0, 5), 1);
  Send(1034, TBM_SETTICFREQ, 10);
  EXPECT_TRUE(SeenOf(WM_HSCROLL).empty()) << "positions set by message notify nothing";

  // One user move gives three messages in a fixed order: the drag, the release at the final
  // position, and the end of tracking. The requested 1234 is cut to 1000 before the first is sent,
  // so the parent does not see a value out of range.
  ASSERT_TRUE(winplat::SetTrackbarByUser(Item(1034), 1234));
  const auto scrolls = SeenOf(WM_HSCROLL);
  ASSERT_EQ(scrolls.size(), 3u);
  const WORD codes[] = {TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(LOWORD(scrolls[i].wparam), codes[i]);
    EXPECT_EQ(reinterpret_cast<HWND>(scrolls[i].lparam), Item(1034));
  }
  EXPECT_EQ(HIWORD(scrolls[0].wparam), 1000) << "clamped to the range";
  EXPECT_EQ(HIWORD(scrolls[1].wparam), 1000);
  EXPECT_EQ(Send(1034, TBM_GETPOS), 1000);

  EnableWindow(Item(1034), FALSE);
  EXPECT_FALSE(winplat::SetTrackbarByUser(Item(1034), 5));
  EXPECT_EQ(Send(1034, TBM_GETPOS), 1000);
}

}  // namespace

namespace {

// Setup code makes controls without a dialog template once the common
// controls are initialised (each test runs in a process of its own).
TEST(ControlClassesTest, InitCommonControlsMakesTheClassesAvailableToAnyWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  // The class is registered and the window created with the same module handle, as the lookup of a
  // class takes the module into account.
  wc.hInstance = Program();
  wc.lpszClassName = "ControlHost";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND host = CreateWindowExA(0, "ControlHost", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, Program(), nullptr);
  ASSERT_NE(host, nullptr);
  InitCommonControls();
  // For a child window the menu parameter carries the control id, which is why 9 is cast to a menu
  // handle. GetDlgItem finds the trackbar by it although the host is no dialog.
  HWND trackbar = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, host,
                                  reinterpret_cast<HMENU>(static_cast<std::intptr_t>(9)), nullptr, nullptr);
  ASSERT_NE(trackbar, nullptr) << GetLastError();
  EXPECT_EQ(SendMessageA(trackbar, TBM_GETRANGEMAX, 0, 0), 100);
  EXPECT_EQ(GetDlgItem(host, 9), trackbar);
  // Destroying the host also destroys the trackbar, its child.
  DestroyWindow(host);
}

}  // namespace

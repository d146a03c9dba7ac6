// Dialogs from templates: the children they build, the dialog procedure rules, item calls and painting.
#include "dialog_test_support.h"

#include "gdi/surface.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/dialog.h>
#include <winplat/gdi.h>
#include <winplat/sync.h>

#include <gtest/gtest.h>

#include <climits>

using namespace dialog_test;

namespace {

// Checks how dialogs are built from templates, how their procedures answer messages, and how the
// item calls, hit tests and painting behave. Unlike a fixture that creates its window in SetUp,
// this one resets the recorder and leaves creation to Make, so a test can pass a parameter or
// inspect the messages of creation itself. Most tests use the shared recording procedure; those on
// nesting and on destruction during creation bring their own. Whatever handle ends up in m_dialog
// is destroyed in TearDown if it still names a window.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { Recorded() = Recorder{}; }
  void TearDown() override {
    // The handle may be null or belong to a dialog the test has already destroyed, hence the
    // check.
    if (IsWindow(m_dialog)) DestroyWindow(m_dialog);
  }
  // Stores the handle before returning it, so the dialog is cleaned up even when an assertion ends
  // the test early.
  HWND Make(LPARAM param = 0) {
    m_dialog = MakeEveryControlDialog(param);
    return m_dialog;
  }
  HWND m_dialog = nullptr;
};

// The buffer starts zeroed, so a failed call yields an empty string. Names longer than 63
// characters would be cut.
std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof(name));
  return name;
}

TEST_F(DialogTest, TemplateBuildsEveryControlWithIdTextAndPixelRect) {
  HWND dialog = Make();
  ASSERT_NE(dialog, nullptr) << GetLastError();
  // This is the name of the system's predefined dialog class, used when a template names no class
  // of its own.
  EXPECT_EQ(ClassOf(dialog), "#32770");
  EXPECT_EQ(TextOf(dialog), "Every Control");
  EXPECT_FALSE(IsWindowVisible(dialog)) << "templates without WS_VISIBLE make hidden dialogs";
  RECT frame{};
  GetWindowRect(dialog, &frame);
  EXPECT_EQ(frame.left, 15);
  EXPECT_EQ(frame.top, 33);
  EXPECT_EQ(frame.right - frame.left, 245);
  EXPECT_EQ(frame.bottom - frame.top, 195);

  // What one control must look like. A null text means that the text is not compared, which suits
  // the icon and bitmap statics.
  struct Expected {
    int id;
    const char* class_name;
    const char* text;
    RECT rect;  // pixels in the dialog's client area
  };
  // Dialog units at 6 x 13 base units, rounded half away from zero; icon
  // and bitmap statics take their image's size.
  const Expected expected[] = {
      {1, "BUTTON", "OK", {38, 163, 113, 186}},
      {3, "BUTTON", "&Reset", {140, 163, 215, 186}},
      {1027, "STATIC", "Receiver", {11, 15, 103, 28}},
      {1025, "STATIC", nullptr, {198, 37, 230, 69}},
      {1014, "STATIC", nullptr, {21, 98, 41, 102}},
      {1013, "STATIC", "", {45, 98, 62, 116}},
      {1047, "EDIT", "7", {12, 65, 72, 88}},
      {1001, "COMBOBOX", "", {146, 93, 236, 114}},  // closed: one line high
      {1034, "msctls_trackbar32", "", {11, 137, 131, 161}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    HWND item = GetDlgItem(dialog, e.id);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(GetParent(item), dialog);
    EXPECT_EQ(GetDlgCtrlID(item), e.id);
    EXPECT_EQ(ClassOf(item), e.class_name);
    if (e.text) {
      EXPECT_EQ(TextOf(item), e.text);
    }
    // Window rectangles come in screen coordinates; ChildRect moves them into the dialog's client
    // area, so the expected values do not depend on where the dialog stands.
    const RECT r = ChildRect(dialog, item);
    EXPECT_EQ(r.left, e.rect.left);
    EXPECT_EQ(r.top, e.rect.top);
    EXPECT_EQ(r.right, e.rect.right);
    EXPECT_EQ(r.bottom, e.rect.bottom);
  }
  // Counts the controls missing from the table as well, so an extra or lost child is noticed even
  // if the nine listed ones are right.
  EXPECT_EQ(winplat::ChildWindows(dialog).size(), 14u);
  EXPECT_NE(SendDlgItemMessageA(dialog, 1025, STM_GETICON, 0, 0), 0) << "icon loaded from the dialog's module";
  EXPECT_NE(SendDlgItemMessageA(dialog, 1014, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  // 1013 is a bitmap static that starts without an image. The painting test relies on this when it
  // draws into the control itself.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1013, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 4)));
  // The answer holds the id of the default button in the low word and a flag in the high word that
  // says there is one.
  EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELONG(1, DC_HASDEFID));
}

TEST_F(DialogTest, InitDialogIsTheFirstMessageAndCarriesTheParameter) {
  // The value needs more than 32 bits, so cutting it to an int anywhere on the way would change
  // it.
  HWND dialog = Make(0x1234'5678'9ABCLL);
  ASSERT_NE(dialog, nullptr);
  ASSERT_FALSE(Recorded().seen.empty());
  // Looks at the very first record, which works because the recorder was reset before creation and
  // is not cleared afterwards.
  const Seen& first = Recorded().seen.front();
  EXPECT_EQ(first.message, WM_INITDIALOG);
  EXPECT_EQ(first.lparam, 0x1234'5678'9ABCLL) << "the full pointer-sized parameter arrives";
  EXPECT_EQ(reinterpret_cast<HWND>(first.wparam), GetDlgItem(dialog, 1)) << "first WS_TABSTOP control";
  // The window does receive these while it is being created, but the dialog procedure must not be
  // shown them.
  EXPECT_TRUE(SeenOf(WM_NCCREATE).empty());
  EXPECT_TRUE(SeenOf(WM_CREATE).empty());
}

TEST_F(DialogTest, HandledMessagesAnswerWithMsgResultAndOthersGetTheDefaults) {
  HWND dialog = Make();
  ASSERT_NE(dialog, nullptr);
  // From here the recording procedure returns TRUE for this message and stores 4321 as its result.
  // The sender must get 4321 and not the TRUE, which merely says that the message was handled.
  Recorded().claim = WM_APP + 1;
  Recorded().claim_result = 4321;
  EXPECT_EQ(SendMessageA(dialog, WM_APP + 1, 0, 0), 4321);

  // WM_CLOSE left to the defaults means Cancel; the dialog stays.
  Recorded().seen.clear();
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  const auto commands = SeenOf(WM_COMMAND);
  // No messages are pumped, so the command must have reached the procedure before SendMessageA
  // returned.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(LOWORD(commands[0].wparam), IDCANCEL);
  EXPECT_TRUE(IsWindow(dialog));

  // Claiming WM_CLOSE keeps the default out.
  Recorded().claim = WM_CLOSE;
  // The recorder holds one claim at a time, so WM_CLOSE has replaced the earlier one. The record
  // is emptied because it still contains the Cancel command from above.
  Recorded().seen.clear();
  SendMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty());
}

// WM_APP + 1 sets its answer, then asks the dialog something else.
INT_PTR CALLBACK NestingProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_APP + 1) {
    // The answer is stored before the nested call on purpose: the inner message writes 222 to the
    // same slot of the same window, and 111 has to survive that.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 111);
    const LRESULT inner = SendMessageA(dialog, WM_APP + 2, 0, 0);
    // A wrong inner answer makes the outer message count as unhandled, so the 111 is not returned
    // and the test fails for either mistake.
    return inner == 222 ? TRUE : FALSE;
  }
  if (message == WM_APP + 2) {
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 222);
    return TRUE;
  }
  return FALSE;
}

TEST_F(DialogTest, NestedMessagesKeepEachTheirOwnResult) {
  m_dialog = CreateDialogParamA(Program(), MAKEINTRESOURCEA(kModal), nullptr, NestingProc, 0);
  ASSERT_NE(m_dialog, nullptr);
  // 111 shows that both levels worked: the inner send returned 222, and the outer result was kept
  // apart from it.
  EXPECT_EQ(SendMessageA(m_dialog, WM_APP + 1, 0, 0), 111);
}

// Destroys the dialog from inside its own creation, while CreateDialogParamA has not yet returned.
// The creating call then has no live window to hand back.
INT_PTR CALLBACK DestroyingProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) DestroyWindow(dialog);
  return FALSE;
}

TEST_F(DialogTest, CreationFailuresLeaveNoWindow) {
  // Top-level windows are listed by thread; an empty list is how the test shows that no half-built
  // dialog was left behind.
  const DWORD thread = GetCurrentThreadId();
  // Not a template at all.
  const BYTE junk[64] = {1, 2, 3, 4};
  SetLastError(0);
  EXPECT_EQ(CreateDialogIndirectParamA(Program(), reinterpret_cast<LPCDLGTEMPLATEA>(junk), nullptr,
                                       RecordingProc, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A template whose control class does not exist fails as a whole...
  winplat::DialogTemplate t;
  t.style = WS_POPUP;
  t.cx = 40;
  t.cy = 20;
  // The valid button comes first, so the dialog and one child already exist when the second
  // control fails. The failure therefore has to undo work and not just refuse to start.
  t.controls.push_back({5, "BUTTON", "fine", 0, WS_VISIBLE, 0, 1, 1, 10, 10});
  t.controls.push_back({6, "NOSUCHCLASS", "", 0, WS_VISIBLE, 0, 1, 1, 10, 10});
  std::vector<BYTE> bytes = winplat::EncodeDialogTemplate(t);
  EXPECT_EQ(CreateDialogIndirectParamA(Program(), reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), nullptr,
                                       RecordingProc, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(winplat::TopLevelWindows(thread).empty());

  // ...unless DS_NOFAILCREATE lets it go on without that control.
  t.style |= DS_NOFAILCREATE;
  // The encoded bytes are a separate copy of the template, so the changed style takes effect only
  // after encoding again.
  bytes = winplat::EncodeDialogTemplate(t);
  m_dialog = CreateDialogIndirectParamA(Program(), reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), nullptr,
                                        RecordingProc, 0);
  ASSERT_NE(m_dialog, nullptr);
  EXPECT_NE(GetDlgItem(m_dialog, 5), nullptr);
  EXPECT_EQ(GetDlgItem(m_dialog, 6), nullptr);
  // Destroyed here and not left to TearDown, because the next check expects the thread to have no
  // top-level windows.
  DestroyWindow(m_dialog);

  // A procedure that destroys its dialog during WM_INITDIALOG gets null.
  EXPECT_EQ(CreateDialogParamA(Program(), MAKEINTRESOURCEA(kEveryControl), nullptr, DestroyingProc, 0), nullptr);
  EXPECT_TRUE(winplat::TopLevelWindows(thread).empty());

  // A missing template and a bad owner.
  EXPECT_EQ(CreateDialogParamA(Program(), MAKEINTRESOURCEA(999), nullptr, RecordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The template is the valid one used elsewhere, so the made-up owner handle is what makes this
  // call fail.
  EXPECT_EQ(CreateDialogParamA(Program(), MAKEINTRESOURCEA(kEveryControl), reinterpret_cast<HWND>(0x7777), RecordingProc, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DialogTest, ItemCallsFindControlsByIdAndReportMissingOnes) {
  HWND dialog = Make();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(SetDlgItemTextA(dialog, 1027, "Wireless Receiver"));
  char buffer[8];
  // Eight bytes hold seven characters and the terminator, so "Wireless Receiver" is cut to
  // "Wireles". The return value counts the characters copied, without the terminator.
  EXPECT_EQ(GetDlgItemTextA(dialog, 1027, buffer, sizeof(buffer)), 7u);
  EXPECT_STREQ(buffer, "Wireles");

  SetLastError(0);
  EXPECT_EQ(GetDlgItem(dialog, 999), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  EXPECT_FALSE(SetDlgItemTextA(dialog, 999, "x"));
  EXPECT_EQ(GetLastError(), ERROR_CONTROL_ID_NOT_FOUND);
  // A visible character is planted first, so the check below proves that a failed read empties the
  // buffer and does not leave old text in it.
  buffer[0] = 'z';
  EXPECT_EQ(GetDlgItemTextA(dialog, 999, buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(buffer[0], '\0');
  // With no control to ask, the answer is 0, which equals BST_UNCHECKED. A caller cannot tell a
  // missing box from an unchecked one this way.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 999, BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(GetDlgItem(reinterpret_cast<HWND>(0x4242), 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetDlgCtrlID(dialog), 0) << "a dialog is not a child";

  EXPECT_TRUE(CheckDlgButton(dialog, 1002, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), BST_CHECKED);
  EXPECT_TRUE(CheckDlgButton(dialog, 1002, BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), BST_UNCHECKED);
  EXPECT_FALSE(CheckDlgButton(dialog, 999, BST_CHECKED));
}

TEST_F(DialogTest, GetDlgItemIntReadsOnlyWholeNumbersThatFit) {
  HWND dialog = Make();
  ASSERT_NE(dialog, nullptr);
  // One text, how it is to be read, and the expected answer. The result is unsigned even for
  // signed reads, so negative numbers are expected as their 32-bit pattern.
  struct Case {
    const char* text;
    BOOL is_signed;
    UINT value;
    BOOL translated;
  };
  // Blanks around the number are allowed, blanks inside it are not. The limits are tested on both
  // sides: 4294967295 is the largest unsigned value and one more is refused, while signed reads
  // run from -2147483648 to 2147483647. A refused text gives 0, so the flag alone separates it
  // from a real "0".
  const Case cases[] = {
      {"42", FALSE, 42, TRUE},
      {"  42 ", FALSE, 42, TRUE},
      {"0", TRUE, 0, TRUE},
      {"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {"+7", TRUE, 7, TRUE},
      {"-5", FALSE, 0, FALSE},
      {"", FALSE, 0, FALSE},
      {"   ", TRUE, 0, FALSE},
      {"-", TRUE, 0, FALSE},
      {"12abc", FALSE, 0, FALSE},
      {"1 2", FALSE, 0, FALSE},
      {"4294967295", FALSE, 4294967295u, TRUE},
      {"4294967296", FALSE, 0, FALSE},
      {"99999999999999999999", FALSE, 0, FALSE},
      {"2147483647", TRUE, 2147483647u, TRUE},
      {"2147483648", TRUE, 0, FALSE},
      {"-2147483648", TRUE, static_cast<UINT>(INT_MIN), TRUE},
      {"-2147483649", TRUE, 0, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" signed=" + std::to_string(c.is_signed));
    ASSERT_TRUE(SetDlgItemTextA(dialog, 1048, c.text));
    // 2 is neither TRUE nor FALSE, so the comparison below fails if the call leaves the flag
    // unwritten.
    BOOL translated = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, 1048, &translated, c.is_signed), c.value);
    EXPECT_EQ(translated, c.translated);
  }
  BOOL translated = 2;
  EXPECT_EQ(GetDlgItemInt(dialog, 999, &translated, FALSE), 0u);
  EXPECT_EQ(translated, FALSE);

  EXPECT_TRUE(SetDlgItemInt(dialog, 1048, static_cast<UINT>(-5), TRUE));
  EXPECT_EQ(TextOf(GetDlgItem(dialog, 1048)), "-5");
  // The same 32 bits are written as an unsigned number this time: 4294967296 - 5 = 4294967291.
  EXPECT_TRUE(SetDlgItemInt(dialog, 1048, static_cast<UINT>(-5), FALSE));
  EXPECT_EQ(TextOf(GetDlgItem(dialog, 1048)), "4294967291");
}

TEST_F(DialogTest, ChildWindowFromPointFollowsCreationOrderAndMapDialogRectConverts) {
  HWND dialog = Make();
  ASSERT_NE(dialog, nullptr);
  HWND icon = GetDlgItem(dialog, 1025);
  EXPECT_EQ(ChildWindowFromPoint(dialog, POINT{200, 40}), icon);
  // The icon covers x 198 to 229 and y 37 to 68, as the right and bottom edges of a rectangle lie
  // outside it. This is its last pixel.
  EXPECT_EQ(ChildWindowFromPoint(dialog, POINT{229, 68}), icon);
  // The group box lies under the controls made before it; it wins only
  // where nothing else is.
  HWND group = ChildWindowFromPoint(dialog, POINT{150, 20});
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(ClassOf(group), "BUTTON");
  EXPECT_EQ(TextOf(group), "Status");
  ShowWindow(icon, SW_HIDE);
  EXPECT_EQ(ChildWindowFromPoint(dialog, POINT{200, 40}), icon) << "hidden children count";
  // A point inside the dialog but on no child gives the dialog itself; a point outside its client
  // area, as in the two checks below, gives null.
  EXPECT_EQ(ChildWindowFromPoint(dialog, POINT{240, 190}), dialog);
  EXPECT_EQ(ChildWindowFromPoint(dialog, POINT{245, 10}), nullptr);
  EXPECT_EQ(ChildWindowFromPoint(dialog, POINT{-1, 10}), nullptr);

  // Horizontal units are multiplied by 6/4 and vertical ones by 13/8: 4 becomes 6, 8 becomes 13,
  // 11 becomes 16.5 and 16 becomes 26.
  RECT r{4, 8, 11, 16};
  ASSERT_TRUE(MapDialogRect(dialog, &r));
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 13);
  EXPECT_EQ(r.right, 17);  // 16.5 rounds up
  EXPECT_EQ(r.bottom, 26);
  EXPECT_FALSE(MapDialogRect(GetDlgItem(dialog, 1), &r)) << "only dialogs have dialog units";
}

TEST_F(DialogTest, ImageStaticsPaintTheirImagesAndEmptyOnesLeaveTheirPixels) {
  HWND dialog = Make();
  ASSERT_NE(dialog, nullptr);
  // Paints the dialog and its children directly, without showing the window or running a message
  // loop.
  ASSERT_TRUE(winplat::PaintWindowTree(dialog));
  auto surface = winplat::TopLevelSurface(dialog);
  ASSERT_NE(surface, nullptr);
  // Converted because a COLORREF keeps red in its lowest byte, while the surface's pixels read as
  // 0xRRGGBB.
  const std::uint32_t face = winplat::gdi::ToPixel(GetSysColor(COLOR_BTNFACE));
  // The 4 x 4 icon, drawn 32 x 32: a lime ring around a transparent middle.
  EXPECT_EQ(surface->At(198, 37), 0x00FF00u);
  EXPECT_EQ(surface->At(229, 68), 0x00FF00u);
  // Each icon pixel grows to 8 x 8, so offset 14 falls in column and row 1 of the source, inside
  // the transparent middle. The dialog's face colour must show through there.
  EXPECT_EQ(surface->At(198 + 14, 37 + 14), face);
  // The bitmap at its own size: red frame, white inside.
  EXPECT_EQ(surface->At(21, 98), 0xFF0000u);
  EXPECT_EQ(surface->At(22, 99), 0xFFFFFFu);
  // The bitmap is 20 x 4 at (21, 98), which makes this its bottom right pixel. Any stretching or
  // shift would move the frame away from it.
  EXPECT_EQ(surface->At(40, 101), 0xFF0000u);
  // The text static shows dark text pixels on the face colour.
  int dark = 0;
  // Scans the rectangle of the "Receiver" static and counts pure black pixels. A low bound is
  // enough to prove that text was drawn, without fixing the shape of the letters.
  for (int y = 15; y < 28; ++y) {
    for (int x = 11; x < 103; ++x) dark += surface->At(x, y) == 0 ? 1 : 0;
  }
  EXPECT_GT(dark, 10);

  // A bitmap static without an image keeps what its owner drew into it.
  HWND lamp = GetDlgItem(dialog, 1013);
  HDC dc = GetDC(lamp);
  ASSERT_NE(dc, nullptr);
  // The size of the control, 17 x 18 pixels, in the control's own coordinates.
  RECT all{0, 0, 17, 18};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &all, blue);
  ReleaseDC(lamp, dc);
  DeleteObject(blue);
  // Asks for a full repaint with erasing, and UpdateWindow carries it out at once. Without these
  // two calls the checks below would show just that FillRect worked, not that painting leaves the
  // blue alone.
  InvalidateRect(lamp, nullptr, TRUE);
  UpdateWindow(lamp);
  EXPECT_EQ(surface->At(45, 98), 0x0000FFu);
  // The opposite corner of the control, so the whole area must have kept its colour. The surface
  // fetched earlier shows the later drawing too.
  EXPECT_EQ(surface->At(61, 115), 0x0000FFu);
}

}  // namespace

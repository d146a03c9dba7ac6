// The device module's own resources: the texts other parts show, the dialogs' controls the code relies on, icon and lamp sizes.
#include "status_ui_test_support.h"
#include "ui/dialog_base.h"

#include <winplat/controls.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <string>

using namespace recvdev;

namespace {

using status_ui_test::DeviceModule;
using status_ui_test::RecordingOwner;
using winplat::DialogUnitsToPixelsX;
using winplat::DialogUnitsToPixelsY;

// Loads strings, dialog templates, bitmaps and icons from the device module and compares them with
// tables of expected ids, texts, styles and sizes, so an edit to the resources that breaks what
// the code relies on shows up here. Templates are turned into real windows through PlainDialog,
// which adds only a destructor that calls Close, and their child controls are then looked up by id
// and measured. Positions and sizes are listed in dialog units and converted to pixels for the
// comparison.
class PlainDialog : public DialogBase {
 public:
  ~PlainDialog() override { Close(); }
};

class ModuleResourcesTest : public status_ui_test::StatusUiTest {};

TEST_F(ModuleResourcesTest, StringTableTexts) {
  struct Case {
    UINT id;
    const char* text;
  };
  const Case cases[] = {
      {0, "recvdev"},
      {2, "General error #%lu"},
      {101, "Receiver: OK"},
      {102, "Receiver: Cable Unplugged"},
      {103, "Receiver: No Response from Hardware"},
      {104, "Receiver: No Carrier Signal"},
      {118, "Receiver: Not Activated"},
      {105, "OK"},
      {106, "No response"},
      {107, "Cable Disconnected"},
      {108, "No Signal Detected"},
      {109, "OK"},
      {110, "Collecting Packets\nPlease wait"},
      {112, "Weak Signal"},
      {117, "No service activated"},
      {1026, "A detection exception error has occurred.  Please contact technical support."},
      {1031, "A Win32 Comm Failure has occurred.  Please contact technical support."},
  };
  for (const Case& c : cases) {
    char text[512] = {};
    // LoadStringA returns the characters copied without the terminator, or 0 for a missing id, so
    // comparing it with the full length catches both a missing and a cut-off text.
    EXPECT_EQ(LoadStringA(DeviceModule(), c.id, text, sizeof text), static_cast<int>(std::string(c.text).size())) << c.id;
    EXPECT_STREQ(text, c.text) << c.id;
  }
  // Every detection failure 0 to 14 has its text; 1028 and 1030 differ by one blank.
  char a[512] = {}, b[512] = {}, c[512] = {};
  ASSERT_GT(LoadStringA(DeviceModule(), 1028, a, sizeof a), 0);
  ASSERT_GT(LoadStringA(DeviceModule(), 1029, b, sizeof b), 0);
  ASSERT_GT(LoadStringA(DeviceModule(), 1030, c, sizeof c), 0);
  EXPECT_STREQ(a, b);
  // 1029 repeats 1028 exactly, while 1030 is one character shorter, so only the lengths are
  // compared here.
  EXPECT_EQ(std::string(a).size(), std::string(c).size() + 1);
  // Failure n has its text at 1024 + n, so failure 7 is string 1031. The lower bound of 40
  // characters also rejects a missing string, which returns 0.
  for (UINT id = 1024; id <= 1038; ++id) {
    char text[512] = {};
    EXPECT_GT(LoadStringA(DeviceModule(), id, text, sizeof text), 40) << id;
  }
}

TEST_F(ModuleResourcesTest, DialogsHoldTheControlsTheCodeUses) {
  struct Control {
    int id;
    const char* class_name;
    // Used as a mask: other bits may be set as well, and 0 accepts every style.
    DWORD style_bits;   // must all be set
    // The icon control has cx 0 because a static icon control takes its size from its icon, not
    // from the template.
    int x, y, cx, cy;   // dialog units; cx 0: not checked
  };
  struct Dialog {
    WORD id;
    const char* caption;
    int cx, cy;
    std::vector<Control> controls;
  };
  // Control ids are unique only within one dialog: 1013 is a text in 110 and a lamp in 111, so
  // each lookup has to go through its own dialog.
  const Dialog dialogs[] = {
      {110, "Advanced Statistics", 163, 193,
       {{1036, "STATIC", SS_RIGHT, 73, 16, 41, 8},
        {1043, "STATIC", SS_RIGHT, 119, 43, 28, 8},
        {1027, "STATIC", SS_RIGHT, 29, 104, 36, 8},
        {1035, "STATIC", SS_RIGHT, 115, 104, 27, 8},
        {1044, "STATIC", 0, 77, 148, 55, 8},
        {1013, "STATIC", 0, 122, 157, 17, 8},
        {1, "BUTTON", BS_DEFPUSHBUTTON, 26, 173, 50, 14},
        {3, "BUTTON", 0, 93, 173, 50, 14}}},
      {111, "Receiver Status", 163, 193,
       {{1, "BUTTON", BS_DEFPUSHBUTTON, 25, 173, 50, 14},
        {9, "BUTTON", 0, 88, 173, 50, 14},
        {1019, "BUTTON", 0, 13, 138, 34, 12},
        {1025, "STATIC", SS_ICON, 132, 23, 0, 0},
        {1013, "STATIC", SS_BITMAP, 14, 75, 11, 11},
        {1014, "STATIC", SS_BITMAP, 14, 60, 11, 11},
        {1015, "STATIC", SS_BITMAP, 14, 102, 11, 11},
        {1016, "STATIC", SS_BITMAP, 14, 117, 15, 13},
        {1023, "STATIC", 0, 70, 118, 78, 17},
        {1045, "STATIC", 0, 110, 140, 38, 8},
        {1024, "STATIC", 0, 110, 152, 41, 8}}},
      {121, "Simulator Control", 187, 95,
       {{1028, "BUTTON", BS_DEFPUSHBUTTON, 130, 7, 50, 14},
        {1029, "BUTTON", WS_DISABLED, 130, 24, 50, 14},
        {1030, "STATIC", 0, 66, 29, 47, 8},
        {1031, "STATIC", 0, 66, 10, 47, 8},
        {1034, "msctls_trackbar32", 0x18, 7, 40, 173, 15},
        {1047, "EDIT", ES_NUMBER, 8, 68, 40, 14}}},
  };
  // One owner serves all three dialogs and outlives them, since each dialog is destroyed at the
  // end of its loop pass.
  RecordingOwner owner;
  ASSERT_TRUE(owner.Create());
  for (const Dialog& d : dialogs) {
    PlainDialog dialog;
    ASSERT_TRUE(dialog.CreateFromTemplate(d.id, &owner)) << d.id;
    EXPECT_FALSE(IsWindowVisible(dialog.Handle())) << d.id;
    char caption[64] = {};
    GetWindowTextA(dialog.Handle(), caption, sizeof caption);
    EXPECT_STREQ(caption, d.caption);
    RECT client{};
    GetClientRect(dialog.Handle(), &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height. The template
    // size describes the client area, without caption and frame.
    EXPECT_EQ(client.right, DialogUnitsToPixelsX(d.cx)) << d.id;
    EXPECT_EQ(client.bottom, DialogUnitsToPixelsY(d.cy)) << d.id;
    for (const Control& c : d.controls) {
      HWND control = dialog.Item(c.id);
      // The calls below need a real window handle, so a missing control ends the test instead of
      // just being counted.
      ASSERT_NE(control, nullptr) << d.id << "/" << c.id;
      char class_name[64] = {};
      GetClassNameA(control, class_name, sizeof class_name);
      EXPECT_STREQ(class_name, c.class_name) << d.id << "/" << c.id;
      const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
      EXPECT_EQ(style & c.style_bits, c.style_bits) << d.id << "/" << c.id;
      RECT rect{};
      GetWindowRect(control, &rect);
      POINT corner{rect.left, rect.top};
      // GetWindowRect answers in screen coordinates, but template positions are relative to the
      // dialog's client area. Width and height are differences and need no such mapping.
      ScreenToClient(dialog.Handle(), &corner);
      EXPECT_EQ(corner.x, DialogUnitsToPixelsX(c.x)) << d.id << "/" << c.id;
      EXPECT_EQ(corner.y, DialogUnitsToPixelsY(c.y)) << d.id << "/" << c.id;
      if (c.cx != 0) {
        EXPECT_EQ(rect.right - rect.left, DialogUnitsToPixelsX(c.cx)) << d.id << "/" << c.id;
        EXPECT_EQ(rect.bottom - rect.top, DialogUnitsToPixelsY(c.cy)) << d.id << "/" << c.id;
      }
    }
  }
}

TEST_F(ModuleResourcesTest, LampsAre20By18WithAWhiteGroundAndIconsLoad) {
  for (WORD id : {111, 112, 113}) {
    status_ui_test::BitmapPixels lamp(id);
    ASSERT_TRUE(lamp.Loaded()) << id;
    // Loaded a second time to have a handle for GetObjectA, which supplies the size. The caller
    // owns a bitmap from LoadBitmapA, hence the DeleteObject below.
    HBITMAP bitmap = LoadBitmapA(DeviceModule(), MAKEINTRESOURCEA(id));
    BITMAP info{};
    ASSERT_NE(GetObjectA(bitmap, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(info.bmHeight, 18);
    DeleteObject(bitmap);
    EXPECT_EQ(lamp.At(0, 0), RGB(255, 255, 255)) << id;
    // 19,17 is the last pixel of a 20 by 18 bitmap. White matters because the status dialog shows
    // the button face in its place.
    EXPECT_EQ(lamp.At(19, 17), RGB(255, 255, 255)) << id;
  }
  // Icons from LoadIconA are shared, so unlike the bitmaps they are not destroyed.
  for (WORD id : {101, 102, 103, 129}) EXPECT_NE(LoadIconA(DeviceModule(), MAKEINTRESOURCEA(id)), nullptr) << id;
}

}  // namespace

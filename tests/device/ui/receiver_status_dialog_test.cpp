// The Receiver Status dialog: initial state, lamps from flags, the signal display, Help, Retest, the hidden Ctrl + double-click, and the pixels of lamps and icon.
#include "status_ui_test_support.h"
#include "ui/receiver_status_dialog.h"
#include "core/status_codes.h"
#include "fixed_config.h"

#include <winplat/controls.h>
#include <winplat/shell.h>
#include <winplat/window.h>

using namespace recvdev;

namespace {

using status_ui_test::BitmapPixels;
using status_ui_test::DeviceModule;
using status_ui_test::ItemText;
using status_ui_test::Pump;
using status_ui_test::RecordingOwner;
namespace ids = receiver_status;

// Goes in the wparam of a mouse message, where Windows puts the key state, so the tests need no
// real key held down.
constexpr WPARAM kCtrl = 0x0008;  // MK_CONTROL

// The dialog reads the driver's name and the help path.
struct HelpConfig : FixedConfig {
  explicit HelpConfig(const char* help) {
    driver_desc = "Test Receiver";
    help_path = help;
  }
};

class ReceiverStatusDialogTest : public status_ui_test::StatusUiTest {
 protected:
  // 111 is the dialog template; the same number is also a lamp bitmap, as each resource kind has
  // its own ids. An ASSERT in a helper leaves only the helper, so after a failed creation the test
  // body still goes on.
  void Make(const ConfigSource* config) {
    ASSERT_TRUE(m_owner.Create());
    ASSERT_TRUE(m_dialog.Create(111, &m_owner, config));
  }
  std::string Text(int id) const { return ItemText(m_dialog.Handle(), id); }
  // Finds the centre in screen coordinates, then converts it to the dialog's client area, as the
  // lparam of a mouse message needs. A control from 100 to 132 has its centre at 116; with the
  // client area starting at 90 that becomes 26.
  LPARAM CentreOf(int id) const {
    RECT rect{};
    GetWindowRect(m_dialog.Item(id), &rect);
    POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    ScreenToClient(m_dialog.Handle(), &centre);
    return static_cast<LPARAM>(MAKELONG(static_cast<WORD>(centre.x), static_cast<WORD>(centre.y)));
  }

  // The owner is declared before the dialog, so the dialog is destroyed first and never outlives
  // its owner.
  RecordingOwner m_owner;
  ReceiverStatusDialog m_dialog;
};

TEST_F(ReceiverStatusDialogTest, InitialStateTicksOkIcon101AndNoSignalLampYet) {
  Make(nullptr);
  EXPECT_FALSE(IsWindowVisible(m_dialog.Handle()));
  EXPECT_EQ(m_dialog.ReceiverIcon(), 101);
  EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Cable), ids::kLampTick);
  EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Hardware), ids::kLampTick);
  EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Network), ids::kLampTick);
  // 0 means that no bitmap is set. The signal lamp stays so until a measurement or the
  // not-activated flag gives it something to show.
  EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Signal), 0);
  EXPECT_EQ(Text(ids::kCableText), "OK");
  EXPECT_EQ(Text(ids::kHardwareText), "OK");
  EXPECT_EQ(Text(ids::kNetworkText), "OK");
  EXPECT_EQ(Text(ids::kSignalText), "");
}

TEST_F(ReceiverStatusDialogTest, HelpIsEnabledOnlyWithAHelpPath) {
  struct Case {
    const char* help;
    bool has_config;
    BOOL enabled;
  };
  // No configuration, a null path and an empty path must each leave the button disabled; only the
  // last row has a path to open.
  const Case cases[] = {{nullptr, false, FALSE}, {nullptr, true, FALSE}, {"", true, FALSE}, {"dir\\Corvane.hlp>HowTo", true, TRUE}};
  for (const Case& c : cases) {
    // Each case gets its own owner and dialog, so no button state carries over. The configuration
    // is declared first and thus outlives the dialog created with it.
    HelpConfig config(c.help);
    RecordingOwner owner;
    ReceiverStatusDialog dialog;
    ASSERT_TRUE(owner.Create());
    ASSERT_TRUE(dialog.Create(111, &owner, c.has_config ? &config : nullptr));
    EXPECT_EQ(IsWindowEnabled(dialog.Item(ids::kHelpButton)), c.enabled) << (c.help ? c.help : "(null)");
  }
}

TEST_F(ReceiverStatusDialogTest, LampsFollowTheStatusFlags) {
  Make(nullptr);
  struct Case {
    DWORD flags;
    WORD hardware, cable, network, signal;
    const char* texts[4];  // hardware, cable, network, signal
  };
  // The rows run in order on one dialog, and the order matters for the signal lamp: it is 0
  // through the first two rows, becomes 113 in the third and still reads 113 in the fourth, where
  // the flags are 0. The other three lamps follow the flags of each row afresh.
  const Case cases[] = {
      {StatusFlagHardwareSilent | StatusFlagCableDisconnected | StatusFlagNoCarrier, 112, 112, 112, 0,
       {"No response", "Cable Disconnected", "No Signal Detected", ""}},
      // The weak-signal and activity bits are not the lamps' business.
      {StatusFlagWeakSignal | StatusFlagActivity, 111, 111, 111, 0, {"OK", "OK", "OK", ""}},
      {StatusFlagNotActivated | StatusFlagNoCarrier, 111, 111, 112, 113,
       {"OK", "OK", "No Signal Detected", "No service activated"}},
      // Clearing the not-activated bit leaves the signal lamp as it was.
      {0, 111, 111, 111, 113, {"OK", "OK", "OK", "No service activated"}},
  };
  for (const Case& c : cases) {
    m_dialog.ShowLampsFromFlags(c.flags);
    EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Hardware), c.hardware) << c.flags;
    EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Cable), c.cable) << c.flags;
    EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Network), c.network) << c.flags;
    EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Signal), c.signal) << c.flags;
    const int text_ids[] = {ids::kHardwareText, ids::kCableText, ids::kNetworkText, ids::kSignalText};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Text(text_ids[i]), c.texts[i]) << c.flags << " lamp " << i;
  }
}

TEST_F(ReceiverStatusDialogTest, SignalQualityThresholdsAndTexts) {
  Make(nullptr);
  struct Case {
    DWORD quality;
    DWORD samples;
    const char* strength;
    SignalVerdict verdict;
    WORD lamp;
    const char* text;
  };
  // Quality is in hundredths of a percent: 9307 reads 93.07% and 5 reads 0.05%. Two limits are
  // tested from both sides. With 19 samples even 10000 is still Analyzing, while 20 samples give a
  // verdict; 8999 is Weak, while 9000 is already Normal.
  const Case cases[] = {
      {10000, 0, "Analyzing", SignalVerdict::Analyzing, 113, "Collecting Packets\nPlease wait"},
      {10000, 19, "Analyzing", SignalVerdict::Analyzing, 113, "Collecting Packets\nPlease wait"},
      // 20 messages, 2 with reception errors.
      {9000, 20, "90.00%", SignalVerdict::Normal, 111, "OK"},
      {9100, 100, "91.00%", SignalVerdict::Normal, 111, "OK"},
      {8900, 100, "89.00%", SignalVerdict::Weak, 112, "Weak Signal"},
      {8999, 250, "89.99%", SignalVerdict::Weak, 112, "Weak Signal"},
      {9307, 100, "93.07%", SignalVerdict::Normal, 111, "OK"},
      {10000, 100, "100.00%", SignalVerdict::Normal, 111, "OK"},
      {5, 100, "0.05%", SignalVerdict::Weak, 112, "Weak Signal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m_dialog.ShowSignalQuality(c.quality, c.samples), c.verdict) << c.quality << "/" << c.samples;
    EXPECT_EQ(Text(ids::kSignalStrength), c.strength) << c.quality << "/" << c.samples;
    EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Signal), c.lamp) << c.quality << "/" << c.samples;
    EXPECT_EQ(Text(ids::kSignalText), c.text) << c.quality << "/" << c.samples;
  }
  // The largest DWORD: formatted as a signed number it would read -1.
  m_dialog.ShowSampleCount(4294967295u);
  EXPECT_EQ(Text(ids::kSampleCount), "4294967295");
  m_dialog.ShowNotActivated();
  EXPECT_EQ(Text(ids::kSignalStrength), "?????");
}

TEST_F(ReceiverStatusDialogTest, HelpOpensWithContextAndClosingOrDestroyingQuitsIt) {
  HelpConfig config("dir\\Corvane.hlp>HowTo");
  Make(&config);
  m_dialog.Show(SW_SHOWNORMAL);
  // Closing before any help was asked for makes no help call.
  SendMessageA(m_dialog.Handle(), WM_CLOSE, 0, 0);
  // Closing hides the dialog but keeps its window, so the commands below can still be sent to the
  // same handle.
  EXPECT_FALSE(IsWindowVisible(m_dialog.Handle()));
  EXPECT_TRUE(m_host->HelpCalls().empty());

  // SendMessage calls the window procedure directly, so the button's command works although the
  // dialog is hidden by now.
  SendMessageA(m_dialog.Handle(), WM_COMMAND, ids::kHelpButton, 0);
  EXPECT_TRUE(m_dialog.HelpOpen());
  // OK closes the dialog as WM_CLOSE does, but this time help is open, so closing must also quit
  // it.
  SendMessageA(m_dialog.Handle(), WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(m_dialog.HelpOpen());
  SendMessageA(m_dialog.Handle(), WM_COMMAND, ids::kHelpButton, 0);
  // Kept for the comparison below, because Handle() is null once the dialog is destroyed.
  HWND window = m_dialog.Handle();
  m_dialog.Destroy();
  EXPECT_EQ(m_dialog.Handle(), nullptr);

  const auto calls = m_host->HelpCalls();
  ASSERT_EQ(calls.size(), 4u);
  // Two pairs: the first help is quit by the OK command, the second by Destroy. The earlier
  // WM_CLOSE adds nothing, which makes four calls and not five.
  const UINT commands[] = {HELP_CONTEXT, HELP_QUIT, HELP_CONTEXT, HELP_QUIT};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].command, commands[i]) << i;
    EXPECT_EQ(calls[i].file, "dir\\Corvane.hlp>HowTo") << i;
    EXPECT_EQ(calls[i].window, window) << i;
  }
  EXPECT_EQ(calls[0].data, ids::kHelpContext);
}

TEST_F(ReceiverStatusDialogTest, RetestAndCtrlDoubleClickOnTheIconPostToTheOwner) {
  Make(nullptr);
  SendMessageA(m_dialog.Handle(), WM_COMMAND, ids::kRetestButton, 0);
  // The request is posted, not sent, so the owner sees it only when the queue is pumped.
  Pump();
  EXPECT_EQ(m_owner.messages, std::vector<UINT>{StatusMsgRetest});
  m_owner.messages.clear();

  // Without Ctrl, or anywhere but on the icon, a double click does nothing.
  SendMessageA(m_dialog.Handle(), WM_LBUTTONDBLCLK, 0, CentreOf(ids::kReceiverIcon));
  SendMessageA(m_dialog.Handle(), WM_LBUTTONDBLCLK, kCtrl, CentreOf(ids::kSignalStrength));
  SendMessageA(m_dialog.Handle(), WM_LBUTTONDBLCLK, kCtrl, MAKELONG(2, 2));
  // Without this pump a message posted by mistake would still be waiting in the queue, and the
  // check for an empty list would prove nothing.
  Pump();
  EXPECT_TRUE(m_owner.messages.empty());

  SendMessageA(m_dialog.Handle(), WM_LBUTTONDBLCLK, kCtrl, CentreOf(ids::kReceiverIcon));
  Pump();
  EXPECT_EQ(m_owner.messages, std::vector<UINT>{StatusMsgShowAdvanced});
}

// Reads the control's pixels, 0,0 at its top-left corner.
class ControlPixels {
 public:
  // Holds the control's own device context until destruction. At() reads what is on the control at
  // that moment, so one object can be used both before and after a repaint.
  explicit ControlPixels(HWND control) : m_control(control), m_dc(GetDC(control)) {}
  ~ControlPixels() { ReleaseDC(m_control, m_dc); }
  ControlPixels(const ControlPixels&) = delete;
  ControlPixels& operator=(const ControlPixels&) = delete;
  COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }

 private:
  HWND m_control;
  HDC m_dc;
};

TEST_F(ReceiverStatusDialogTest, LampsAreDrawnIntoTheirControlsWithWhiteShowingTheButtonFace) {
  Make(nullptr);
  m_dialog.Show(SW_SHOWNORMAL);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  struct Case {
    StatusLamp lamp;
    int control;
    WORD bitmap;
  };
  // The bitmaps are mixed across the controls, so a lamp drawn into the wrong control shows up as
  // a pixel difference.
  const Case cases[] = {{StatusLamp::Cable, ids::kCableLamp, ids::kLampCross},
                        {StatusLamp::Hardware, ids::kHardwareLamp, ids::kLampTick},
                        {StatusLamp::Network, ids::kNetworkLamp, ids::kLampQuestion},
                        {StatusLamp::Signal, ids::kSignalLamp, ids::kLampQuestion}};
  // All four lamps are set before any is checked, so setting one must not disturb another.
  for (const Case& c : cases) m_dialog.SetLamp(c.lamp, c.bitmap, 105);
  Pump();
  for (const Case& c : cases) {
    BitmapPixels lamp(c.bitmap);
    ASSERT_TRUE(lamp.Loaded());
    ControlPixels control(m_dialog.Item(c.control));
    int coloured = 0;
    for (int y = 0; y < ids::kLampHeight; ++y) {
      for (int x = 0; x < ids::kLampWidth; ++x) {
        const COLORREF source = lamp.At(x, y);
        // White stands for transparent: where the bitmap is white the button face must show, and
        // any other colour must arrive unchanged.
        const COLORREF expected = source == RGB(255, 255, 255) ? face : source;
        // Counts the pixels of the mark itself. A wholly white bitmap would pass the comparison
        // against the face, so the check after the loops asks for more than 20 coloured ones.
        coloured += source != RGB(255, 255, 255);
        // ASSERT stops at the first wrong pixel; EXPECT could report one failure for each pixel of
        // the lamp.
        ASSERT_EQ(control.At(x, y), expected) << "bitmap " << c.bitmap << " at " << x << "," << y;
      }
    }
    EXPECT_GT(coloured, 20) << "bitmap " << c.bitmap << " should show a mark";
  }
  // A lamp set to 0 is not drawn: its control keeps what it had.
  m_dialog.SetLamp(StatusLamp::Cable, 0, 105);
  Pump();
  BitmapPixels cross(ids::kLampCross);
  ControlPixels cable(m_dialog.Item(ids::kCableLamp));
  // The lamp's stored state and its pixels are checked apart: the bitmap id is already 0 while the
  // cross is still on the control.
  EXPECT_EQ(m_dialog.LampBitmap(StatusLamp::Cable), 0);
  for (int y = 0; y < ids::kLampHeight; ++y) {
    for (int x = 0; x < ids::kLampWidth; ++x) {
      const COLORREF source = cross.At(x, y);
      ASSERT_EQ(cable.At(x, y), source == RGB(255, 255, 255) ? face : source) << x << "," << y;
    }
  }
  // The lamps are drawn again on every paint of the dialog.
  m_dialog.SetLamp(StatusLamp::Cable, ids::kLampTick, 105);
  // Invalidates the whole dialog and not just the lamp, with erasing on, so the tick must come
  // from the dialog's own paint.
  InvalidateRect(m_dialog.Handle(), nullptr, TRUE);
  Pump();
  BitmapPixels tick(ids::kLampTick);
  for (int y = 0; y < ids::kLampHeight; ++y) {
    for (int x = 0; x < ids::kLampWidth; ++x) {
      const COLORREF source = tick.At(x, y);
      // The cross was on this control before. Where the tick is white the face must show, so any
      // remains of the cross fail here.
      ASSERT_EQ(cable.At(x, y), source == RGB(255, 255, 255) ? face : source) << x << "," << y;
    }
  }
}

TEST_F(ReceiverStatusDialogTest, ReceiverIconIsDrawnAtOnceAndSurvivesRepaints) {
  Make(nullptr);
  m_dialog.Show(SW_SHOWNORMAL);
  Pump();
  // The expected pixels: the icon drawn on the button face.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP picture = CreateCompatibleBitmap(screen, 32, 32);
  // The bitmap selected before is kept, as it must go back into the device context before the
  // picture can be deleted.
  HGDIOBJ previous = SelectObject(memory, picture);
  // Draws the reference with the same icon, size and background as the control should have, then
  // compares all 32 by 32 pixels. A failed ASSERT leaves only this lambda, so the cleanup at the
  // end of the test still runs.
  auto expect_icon = [&](WORD icon_id) {
    RECT all{0, 0, 32, 32};
    FillRect(memory, &all, GetSysColorBrush(COLOR_BTNFACE));
    DrawIconEx(memory, 0, 0, LoadIconA(DeviceModule(), MAKEINTRESOURCEA(icon_id)), 32, 32, 0, nullptr, DI_NORMAL);
    ControlPixels control(m_dialog.Item(ids::kReceiverIcon));
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) ASSERT_EQ(control.At(x, y), GetPixel(memory, x, y)) << icon_id << " at " << x << "," << y;
    }
  };
  expect_icon(101);
  // Starts away from 101 and ends on it, so going back to the first icon is covered too.
  for (WORD icon : {103, 129, 102, 101}) {
    m_dialog.SetReceiverIcon(icon);
    EXPECT_EQ(m_dialog.ReceiverIcon(), icon);
    // There is no pump between setting the icon and this check: SetReceiverIcon has to draw by
    // itself and cannot wait for a paint message.
    expect_icon(icon);
    // A later paint of the whole dialog (a lamp change) keeps this icon.
    m_dialog.SetLamp(StatusLamp::Cable, ids::kLampCross, 107);
    InvalidateRect(m_dialog.Handle(), nullptr, TRUE);
    Pump();
    expect_icon(icon);
  }
  SelectObject(memory, previous);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

}  // namespace

// ReceiverStatusDialog: lamps and icon drawn into their controls, the signal display, Help, Retest and the hidden way to the statistics.
#include "ui/receiver_status_dialog.h"

#include "core/resource_module.h"
#include "core/status_codes.h"
#include "ui/transparent_bitmap.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/gdi.h>
#include <winplat/msg.h>
#include <winplat/resource.h>
#include <winplat/shell.h>
#include <winplat/window.h>

#include <cstdio>

namespace recvdev {

namespace {

using namespace receiver_status;

constexpr WORD kInitialIcon = 101;
// Lamp texts of the string table.
constexpr UINT kTextOk = 105;
constexpr UINT kTextNoResponse = 106;
constexpr UINT kTextCableDisconnected = 107;
constexpr UINT kTextNoSignal = 108;
constexpr UINT kTextNetworkOk = 109;
constexpr UINT kTextCollecting = 110;
constexpr UINT kTextWeakSignal = 112;
constexpr UINT kTextNotActivated = 117;
// The buffer size passed to LoadStringA counts the terminator; a longer string is cut, not
// overrun.
constexpr int kLampTextChars = 32;  // 31 characters and the terminator
// The Ctrl key bit of a mouse message's wParam.
constexpr WPARAM kControlKeyDown = 0x0008;
constexpr COLORREF kLampTransparent = 0xFFFFFF;
constexpr int kIconSize = 32;

// The switch has no default, so a compiler that checks enum switches can point out a lamp added
// without a control. The 0 behind it is reached only by values outside the enumeration.
constexpr int LampControl(StatusLamp lamp) {
  switch (lamp) {
    case StatusLamp::Hardware: return kHardwareLamp;
    case StatusLamp::Cable: return kCableLamp;
    case StatusLamp::Network: return kNetworkLamp;
    case StatusLamp::Signal: return kSignalLamp;
  }
  return 0;
}

constexpr int LampText(StatusLamp lamp) {
  switch (lamp) {
    case StatusLamp::Hardware: return kHardwareText;
    case StatusLamp::Cable: return kCableText;
    case StatusLamp::Network: return kNetworkText;
    case StatusLamp::Signal: return kSignalText;
  }
  return 0;
}

// PaintImages draws just the lamps listed here. A new lamp needs an entry here, in both switches
// above and in the size of m_lamps.
constexpr StatusLamp kAllLamps[] = {StatusLamp::Hardware, StatusLamp::Cable, StatusLamp::Network, StatusLamp::Signal};

}  // namespace

// Closing is done here and not left to a base destructor: by then virtual calls would no longer
// reach this class's Destroy, which quits the help.
ReceiverStatusDialog::~ReceiverStatusDialog() { Close(); }

bool ReceiverStatusDialog::Create(WORD template_id, WindowBase* owner, const ConfigSource* config) {
  // Stored before the dialog is made, because messages can reach the object during creation and
  // HelpPath reads this pointer.
  m_config = config;
  if (!CreateFromTemplate(template_id, owner)) return false;
  CenterOnScreen();
  SetReceiverIcon(kInitialIcon);
  // The signal lamp is left out. In a new object its bitmap is 0, so DrawLamp skips it until
  // ShowSignalQuality or ShowLampsFromFlags chooses one.
  SetLamp(StatusLamp::Cable, kLampTick, kTextOk);
  SetLamp(StatusLamp::Hardware, kLampTick, kTextOk);
  SetLamp(StatusLamp::Network, kLampTick, kTextNetworkOk);
  const char* help = HelpPath();
  EnableWindow(Item(kHelpButton), help != nullptr && help[0] != '\0');
  m_help_open = false;
  return true;
}

const char* ReceiverStatusDialog::HelpPath() const { return m_config ? m_config->HelpPath() : nullptr; }

// Nothing is drawn here: the bitmap id is only remembered, and the invalidation at the end brings
// the WM_PAINT in which PaintImages draws it.
void ReceiverStatusDialog::SetLamp(StatusLamp lamp, WORD bitmap_id, UINT string_id) {
  m_lamps[static_cast<std::size_t>(lamp)] = bitmap_id;
  // Zeroed so that a missing module or string empties the lamp's label instead of leaving the text
  // of the previous state beside a new bitmap.
  char text[kLampTextChars] = {};
  HINSTANCE module = ResourceModule();
  if (module) LoadStringA(module, string_id, text, sizeof text);
  SetItemText(LampText(lamp), text);
  InvalidateAll(FALSE);
}

// Each flag is judged by itself. For 0x05 the cable and network lamps get crosses, the hardware
// lamp gets its tick and the signal lamp stays as it was.
void ReceiverStatusDialog::ShowLampsFromFlags(DWORD status_flags) {
  if (status_flags & StatusFlagHardwareSilent) {
    SetLamp(StatusLamp::Hardware, kLampCross, kTextNoResponse);
  } else {
    SetLamp(StatusLamp::Hardware, kLampTick, kTextOk);
  }
  if (status_flags & StatusFlagCableDisconnected) {
    SetLamp(StatusLamp::Cable, kLampCross, kTextCableDisconnected);
  } else {
    SetLamp(StatusLamp::Cable, kLampTick, kTextOk);
  }
  if (status_flags & StatusFlagNoCarrier) {
    SetLamp(StatusLamp::Network, kLampCross, kTextNoSignal);
  } else {
    SetLamp(StatusLamp::Network, kLampTick, kTextNetworkOk);
  }
  // There is no else branch: without this flag the lamp keeps what ShowSignalQuality last chose,
  // and a tick set here would overwrite that verdict.
  if (status_flags & StatusFlagNotActivated) SetLamp(StatusLamp::Signal, kLampQuestion, kTextNotActivated);
}

void ReceiverStatusDialog::SetReceiverIcon(WORD icon_id) {
  // An unchanged id is not drawn again, which spares the control a flicker; WM_PAINT restores the
  // stored icon when the pixels are lost.
  if (icon_id == m_receiver_icon) return;
  m_receiver_icon = icon_id;
  DrawReceiverIcon();
}

void ReceiverStatusDialog::ShowSampleCount(DWORD samples) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(samples));
  SetItemText(kSampleCount, text);
}

void ReceiverStatusDialog::ShowNotActivated() { SetItemText(kSignalStrength, "?????"); }

// With 19 samples the quality is ignored and the verdict is Analyzing. From 20 samples on, 9000
// shows "90.00%" and is Normal, while 8999 shows "89.99%" and is Weak.
SignalVerdict ReceiverStatusDialog::ShowSignalQuality(DWORD quality, DWORD samples) {
  if (samples < kMinimumSamples) {
    SetItemText(kSignalStrength, "Analyzing");
    SetLamp(StatusLamp::Signal, kLampQuestion, kTextCollecting);
    return SignalVerdict::Analyzing;
  }
  char text[32];
  // Quality is in hundredths of a percent, split by integer division. The padding to two digits
  // matters: 9005 must read "90.05%", not "90.5%".
  std::snprintf(text, sizeof text, "%lu.%02lu%%", static_cast<unsigned long>(quality / 100),
                static_cast<unsigned long>(quality % 100));
  SetItemText(kSignalStrength, text);
  if (quality >= kNormalQuality) {
    SetLamp(StatusLamp::Signal, kLampTick, kTextOk);
    return SignalVerdict::Normal;
  }
  SetLamp(StatusLamp::Signal, kLampCross, kTextWeakSignal);
  return SignalVerdict::Weak;
}

// Hiding keeps the window and its controls, so the owner can go on updating them. The help flag is
// cleared after quitting, so a second call sends no second HELP_QUIT.
void ReceiverStatusDialog::Dismiss() {
  Show(SW_HIDE);
  if (m_help_open) {
    WinHelpA(Handle(), HelpPath(), HELP_QUIT, 0);
    m_help_open = false;
  }
}

BOOL ReceiverStatusDialog::Destroy() {
  if (!Handle()) return FALSE;
  // Must come before the window goes: HELP_QUIT is sent in the name of the window that opened the
  // help, and that needs a live handle.
  Dismiss();
  return DialogBase::Destroy();
}

// The lamp is composed in an off-screen bitmap and copied to the control in one step, so the
// cleared background is never seen. Whatever was obtained is released on each path, even if only
// one of the memory DC and the bitmap could be made.
void ReceiverStatusDialog::DrawLamp(int control_id, WORD bitmap_id) const {
  HINSTANCE module = ResourceModule();
  HWND control = Item(control_id);
  if (bitmap_id == 0 || !module || !control) return;
  HBITMAP lamp = LoadBitmapA(module, MAKEINTRESOURCEA(bitmap_id));
  if (!lamp) return;
  HDC dc = GetDC(control);
  if (!dc) {
    DeleteObject(lamp);
    return;
  }
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP off_screen = CreateCompatibleBitmap(dc, kLampWidth, kLampHeight);
  if (memory && off_screen) {
    HGDIOBJ previous = SelectObject(memory, off_screen);
    RECT client{};
    GetClientRect(control, &client);
    // A new compatible bitmap has undefined contents, so it is filled with the dialog's face
    // colour before the lamp goes on top. A client area larger than the bitmap is simply clipped.
    FillRect(memory, &client, GetSysColorBrush(COLOR_BTNFACE));
    DrawTransparentBitmap(memory, lamp, 0, 0, kLampTransparent);
    BitBlt(dc, 0, 0, kLampWidth, kLampHeight, memory, 0, 0, SRCCOPY);
    // The bitmap has to be out of the DC before it is deleted; GDI does not delete a bitmap that
    // is still selected.
    SelectObject(memory, previous);
  }
  if (off_screen) DeleteObject(off_screen);
  if (memory) DeleteDC(memory);
  ReleaseDC(control, dc);
  DeleteObject(lamp);
}

void ReceiverStatusDialog::DrawReceiverIcon() const {
  HINSTANCE module = ResourceModule();
  HWND control = Item(kReceiverIcon);
  if (m_receiver_icon == 0 || !module || !control) return;
  // Loaded icons are shared: nothing to free.
  HICON icon = LoadIconA(module, MAKEINTRESOURCEA(m_receiver_icon));
  if (!icon) return;
  // Makes the control finish its own painting now. Left pending, that painting would come later
  // and cover the icon drawn below.
  InvalidateRect(control, nullptr, TRUE);
  UpdateWindow(control);
  HDC dc = GetDC(control);
  if (!dc) return;
  // Icons leave their transparent pixels alone: clear what the previous
  // icon left there (a cross reaches past the receiver's outline).
  RECT client{};
  GetClientRect(control, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  DrawIconEx(dc, 0, 0, icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
  ReleaseDC(control, dc);
}

void ReceiverStatusDialog::PaintImages() const {
  for (StatusLamp lamp : kAllLamps) DrawLamp(LampControl(lamp), LampBitmap(lamp));
  DrawReceiverIcon();
}

BOOL ReceiverStatusDialog::OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      // The dialog's own painting (its background included) runs first, so
      // that it cannot cover the lamps drawn into the controls afterwards.
      PAINTSTRUCT paint{};
      // The pair also validates the update region; without it Windows would keep sending WM_PAINT.
      if (BeginPaint(Handle(), &paint)) EndPaint(Handle(), &paint);
      PaintImages();
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          Dismiss();
          break;
        case kHelpButton:
          // Remembers whether the help really opened, so that Dismiss quits only a help started
          // from this dialog.
          m_help_open = WinHelpA(Handle(), HelpPath(), HELP_CONTEXT, kHelpContext) != FALSE;
          break;
        case kRetestButton:
          if (WindowBase* owner = Owner()) owner->Post(StatusMsgRetest, 0, 0);
          break;
        default:
          break;
      }
      return TRUE;
    // Handled here so that closing only hides the dialog; the window stays until Destroy.
    case WM_CLOSE:
      Dismiss();
      return TRUE;
    case WM_LBUTTONDBLCLK: {
      // The coordinates are signed 16-bit halves. The casts turn 0xFFFF into -1, where a plain
      // LOWORD would give 65535.
      const POINT point{static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lparam))),
                        static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lparam)))};
      HWND icon = Item(kReceiverIcon);
      // Both conditions are needed: Ctrl held down, and the point over the icon control. Other
      // double clicks just get the base treatment.
      if ((wparam & kControlKeyDown) != 0 && icon != nullptr && ChildAt(point) == icon) {
        if (WindowBase* owner = Owner()) owner->Post(StatusMsgShowAdvanced, 0, 0);
      }
      return DialogBase::OnDialogMessage(message, wparam, lparam);
    }
    default:
      return DialogBase::OnDialogMessage(message, wparam, lparam);
  }
}

}  // namespace recvdev

// ReceiverStatusDialog: the receiver's name, serial number, lamps, signal strength and icon, opened from the tray.
#pragma once

#include "config/config_source.h"
#include "ui/dialog_base.h"

#include <winplat/types.h>

#include <array>

namespace recvdev {

// Control ids of template 111.
namespace receiver_status {
inline constexpr int kHelpButton = 9;
inline constexpr int kHardwareLamp = 1013;
inline constexpr int kCableLamp = 1014;
inline constexpr int kNetworkLamp = 1015;
inline constexpr int kSignalLamp = 1016;
inline constexpr int kRetestButton = 1019;
inline constexpr int kHardwareText = 1020;
inline constexpr int kCableText = 1021;
inline constexpr int kNetworkText = 1022;
inline constexpr int kSignalText = 1023;
inline constexpr int kSampleCount = 1024;
inline constexpr int kReceiverIcon = 1025;
inline constexpr int kDriverDesc = 1027;
inline constexpr int kSerialNumber = 1028;
inline constexpr int kSignalStrength = 1045;

// Lamp bitmaps.
inline constexpr WORD kLampTick = 111;
inline constexpr WORD kLampCross = 112;
inline constexpr WORD kLampQuestion = 113;
// The off-screen size a lamp is drawn at: the lamp controls' 11 x 11 dialog units.
inline constexpr int kLampWidth = 17;
inline constexpr int kLampHeight = 18;
inline constexpr DWORD kHelpContext = 20200;
// Signal quality (hundredths of a percent) from which the signal is normal,
// and the samples it takes before a quality is shown.
inline constexpr DWORD kNormalQuality = 9000;
inline constexpr DWORD kMinimumSamples = 20;
}  // namespace receiver_status

enum class StatusLamp { Hardware, Cable, Network, Signal };
// What the signal display showed for a measured quality.
enum class SignalVerdict { Analyzing, Normal, Weak };

// Owned by the StatusWindow, which creates it hidden, keeps feeding it while
// hidden and shows it on command; OK or close only hides it. Everything runs
// on the owner's thread. Lamps and the icon are drawn into their controls'
// own pixels on WM_PAINT; the operations below store what to draw and
// invalidate.
class ReceiverStatusDialog : public DialogBase {
 public:
  ReceiverStatusDialog() = default;
  // Closes the help too.
  ~ReceiverStatusDialog() override;

  // Dialog from `template_id` owned by `owner`, centred, receiver icon 101,
  // cable and hardware lamps tick "OK" (105), network tick "OK" (109), Help
  // enabled only when `config` has a help path. `config` (may be null) must
  // outlive the dialog. False, with no window left, when it cannot be made.
  bool Create(WORD template_id, WindowBase* owner, const ConfigSource* config);

  // Stores the lamp's bitmap (0: none drawn), loads string `string_id` (at
  // most 31 characters) into the lamp's text and invalidates the whole
  // dialog without erasing.
  void SetLamp(StatusLamp lamp, WORD bitmap_id, UINT string_id);
  // Hardware, cable and network lamps from status flags 0x02, 0x01, 0x04;
  // the signal lamp only when 0x08 (not activated) is set.
  void ShowLampsFromFlags(DWORD status_flags);
  // Stores and draws `icon_id` at once when it differs from the stored one.
  void SetReceiverIcon(WORD icon_id);

  // The parts of the signal display: the sample count; "?????" when no
  // service is activated; and for an activated service "Analyzing" below 20
  // samples or the quality as a percentage, with the signal lamp to match.
  void ShowSampleCount(DWORD samples);
  void ShowNotActivated();
  SignalVerdict ShowSignalQuality(DWORD quality, DWORD samples);

  // Hides the dialog; quits the help when it was opened from here.
  void Dismiss();
  // Dismisses, then destroys the window.
  BOOL Destroy() override;

  BOOL OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // State, for the status window and tests.
  WORD ReceiverIcon() const { return m_receiver_icon; }
  WORD LampBitmap(StatusLamp lamp) const { return m_lamps[static_cast<std::size_t>(lamp)]; }
  bool HelpOpen() const { return m_help_open; }

 private:
  const char* HelpPath() const;
  void DrawLamp(int control_id, WORD bitmap_id) const;
  void DrawReceiverIcon() const;
  void PaintImages() const;

  const ConfigSource* m_config = nullptr;
  WORD m_receiver_icon = 0;
  std::array<WORD, 4> m_lamps{};  // by StatusLamp
  bool m_help_open = false;
};

}  // namespace recvdev

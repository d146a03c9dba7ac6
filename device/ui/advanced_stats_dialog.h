// AdvancedStatsDialog: the service dialog with the reception counters, reached by Ctrl + double-click on the receiver icon.
#pragma once

#include "delivery/statistics_snapshot.h"
#include "ui/dialog_base.h"

#include <winplat/types.h>

namespace recvdev {

// Control ids of template 110.
namespace advanced_stats {
inline constexpr int kDataWords = 1006;
inline constexpr int kResetCount = 1007;
inline constexpr int kStatusWords = 1010;
inline constexpr int kResetCode = 1013;
inline constexpr int kPhaseWords = 1024;    // + phase 0..3 (A..D)
inline constexpr int kPhaseErrors = 1028;   // + phase
inline constexpr int kPhasePercent = 1032;  // + phase
inline constexpr int kPacketCounts = 1036;  // good, reception errors, protocol errors, incomplete
inline constexpr int kPacketShares = 1040;  // the same four as shares of the delivered
inline constexpr int kActivationStatus = 1044;
inline constexpr int kResetStatsButton = 3;
}  // namespace advanced_stats

// Owned by the StatusWindow, which creates it hidden and fills it; the
// user's OK or close only hides it. Everything runs on the owner's thread.
// The display operations write the controls whether the dialog is shown or
// not, and do nothing while it has no window.
class AdvancedStatsDialog : public DialogBase {
 public:
  AdvancedStatsDialog() = default;
  ~AdvancedStatsDialog() override;

  // Dialog from `template_id` owned by `owner`, centred, activation status 0.
  // False, with no window left, when the dialog cannot be made.
  bool Create(WORD template_id, WindowBase* owner);

  // Data words, status words, and per phase the words, errors and the error
  // share ("%0.2f", 0.00 for a phase without words).
  void ShowPhaseCounters(const PhaseCounters& counters);
  // Good, reception errors, protocol errors and incomplete, each with its
  // share of the delivered ("%0.2f%%"; all "0.00%" when none was delivered).
  void ShowPacketCounters(const PacketCounters& counters);
  void ShowResetCode(LONG code);
  void ShowResetCount(DWORD count);
  void ShowActivationStatus(DWORD status);

  BOOL OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
};

}  // namespace recvdev

// AdvancedStatsDialog: the counters' formats, hiding on OK or close, and the Reset Stats button.
#include "ui/advanced_stats_dialog.h"

#include "core/status_codes.h"

#include <winplat/msg.h>
#include <winplat/shell.h>
#include <winplat/window.h>

#include <cstdio>

namespace recvdev {

namespace {

// The operands become double before the division, or the fraction would be lost. Both callers rule
// out a whole of 0 first.
double Percent(DWORD part, DWORD whole) { return static_cast<double>(part) / static_cast<double>(whole) * 100.0; }

}  // namespace

// Closing here, not in the base destructor, lets virtual calls made by Close still reach this
// class's overrides.
AdvancedStatsDialog::~AdvancedStatsDialog() { Close(); }

bool AdvancedStatsDialog::Create(WORD template_id, WindowBase* owner) {
  if (!CreateFromTemplate(template_id, owner)) return false;
  CenterOnScreen();
  ShowActivationStatus(0);
  return true;
}

void AdvancedStatsDialog::ShowPhaseCounters(const PhaseCounters& counters) {
  char text[32];
  // The cast makes the argument match %lu whatever type the platform gives DWORD.
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(counters.values[kPhaseAll]));
  SetItemText(advanced_stats::kDataWords, text);
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(counters.values[kPhaseStatus]));
  SetItemText(advanced_stats::kStatusWords, text);
  // Each control id is a base plus the phase, so phase 2 writes 1026, 1030 and 1034.
  for (int phase = 0; phase < 4; ++phase) {
    const DWORD words = counters.values[kPhaseWordsFirst + phase];
    const DWORD errors = counters.values[kPhaseErrorsFirst + phase];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(words));
    SetItemText(advanced_stats::kPhaseWords + phase, text);
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(errors));
    SetItemText(advanced_stats::kPhaseErrors + phase, text);
    // 5 errors in 200 words show as 2.50. Without words the division is skipped, even if errors
    // were counted.
    std::snprintf(text, sizeof text, "%0.2f", words == 0 ? 0.0 : Percent(errors, words));
    SetItemText(advanced_stats::kPhasePercent + phase, text);
  }
}

void AdvancedStatsDialog::ShowPacketCounters(const PacketCounters& counters) {
  const DWORD delivered = counters.values[kPacketDelivered];
  char text[32];
  for (int i = 0; i < 4; ++i) {
    const DWORD count = counters.values[kPacketGoodFirst + i];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
    SetItemText(advanced_stats::kPacketCounts + i, text);
    // The doubled sign prints one percent sign, which the phase shares lack: 45 of 60 delivered
    // shows as 75.00%.
    std::snprintf(text, sizeof text, "%0.2f%%", delivered == 0 ? 0.0 : Percent(count, delivered));
    SetItemText(advanced_stats::kPacketShares + i, text);
  }
}

void AdvancedStatsDialog::ShowResetCode(LONG code) {
  char text[16];
  std::snprintf(text, sizeof text, "%li", static_cast<long>(code));
  SetItemText(advanced_stats::kResetCode, text);
}

void AdvancedStatsDialog::ShowResetCount(DWORD count) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
  SetItemText(advanced_stats::kResetCount, text);
}

void AdvancedStatsDialog::ShowActivationStatus(DWORD status) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(status));
  SetItemText(advanced_stats::kActivationStatus, text);
}

BOOL AdvancedStatsDialog::OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Hiding keeps the window and its controls, so the counters can still be written while the
      // dialog is out of sight.
      Show(SW_HIDE);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          Show(SW_HIDE);
          break;
        case advanced_stats::kResetStatsButton:
          // Both messages are posted, so this handler returns before the owner acts on them,
          // StatusMsgResetStats first. Without an owner the button does nothing.
          if (WindowBase* owner = Owner()) {
            owner->Post(StatusMsgResetStats, 0, 0);
            owner->Post(StatusMsgResetDevice, 0, 0);
          }
          break;
        default:
          break;
      }
      // Commands from other controls also count as handled and do not reach DialogBase.
      return TRUE;
    default:
      return DialogBase::OnDialogMessage(message, wparam, lparam);
  }
}

}  // namespace recvdev

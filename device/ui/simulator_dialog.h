// SimulatorDialog: the Simulator Control dialog (template 121) with Run, Stop, the position slider and the granularity.
#pragma once

#include "ui/dialog_base.h"

#include <winplat/types.h>

namespace recvdev {

// Posted by the dialog to its owner (the replay window) when Run or Stop
// asks the replay to take over the dialog's values.
inline constexpr UINT SimMsgApply = 0x7E8;

// The dialog and its controls.
inline constexpr WORD kSimulatorDialogTemplate = 121;
inline constexpr int kSimRunButton = 1028;
inline constexpr int kSimStopButton = 1029;
inline constexpr int kSimCurrentPacket = 1030;
inline constexpr int kSimTotalPackets = 1031;
inline constexpr int kSimPositionSlider = 1034;
inline constexpr int kSimGranularityEdit = 1047;

// Records replayed per timer tick.
inline constexpr DWORD kMinGranularity = 1;
inline constexpr DWORD kMaxGranularity = 10000;

enum class RunRequest : DWORD { Stop = 0, Run = 1 };

// Lives on the context's thread. Its owner must be the replay window: Run
// and Stop post SimMsgApply to it. Closing the dialog only hides it.
class SimulatorDialog : public DialogBase {
 public:
  SimulatorDialog() = default;
  ~SimulatorDialog() override;

  BOOL OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // What Run and Stop asked for last.
  RunRequest RequestedRun() const { return m_requested_run; }

  // Run: TRUE, or FALSE (with the "Error" box, nothing else changed) when
  // the granularity is not a number from 1 to 10000.
  BOOL OnRun();
  BOOL OnStop();

  // Puts the controls and the request in the stopped state without asking
  // the replay for anything: for a replay that stopped by itself.
  void ShowStopped();

  // The granularity edit as an unsigned number; false when it does not read
  // as one.
  bool ReadGranularity(DWORD& granularity) const;

 private:
  void EnableControls(RunRequest state) const;
  void ShowSliderPosition() const;

  RunRequest m_requested_run = RunRequest::Stop;
};

}  // namespace recvdev

// SimulatorDialog: the Run and Stop buttons, the granularity check and the slider display of the Simulator Control dialog.
#include "ui/simulator_dialog.h"

#include <winplat/controls.h>
#include <winplat/shell.h>

#include <cstdio>

namespace recvdev {

SimulatorDialog::~SimulatorDialog() { Close(); }

BOOL SimulatorDialog::OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // The replay goes on; the tray menu shows the dialog again.
      Show(SW_HIDE);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kSimRunButton: return OnRun();
        case kSimStopButton: return OnStop();
        default: return TRUE;
      }
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lparam) == Item(kSimPositionSlider) && lparam != 0) ShowSliderPosition();
      return TRUE;
    default:
      return DialogBase::OnDialogMessage(message, wparam, lparam);
  }
}

bool SimulatorDialog::ReadGranularity(DWORD& granularity) const {
  BOOL translated = FALSE;
  const UINT value = GetDlgItemInt(Handle(), kSimGranularityEdit, &translated, FALSE);
  if (!translated) return false;
  granularity = value;
  return true;
}

BOOL SimulatorDialog::OnRun() {
  DWORD granularity = 0;
  if (!ReadGranularity(granularity) || granularity < kMinGranularity || granularity > kMaxGranularity) {
    char text[64];
    std::snprintf(text, sizeof(text), "Granularity must be between %lu and %lu",
                  static_cast<unsigned long>(kMinGranularity), static_cast<unsigned long>(kMaxGranularity));
    MessageBoxA(nullptr, text, "Error", MB_OK | MB_SETFOREGROUND);
    return FALSE;
  }
  m_requested_run = RunRequest::Run;
  if (WindowBase* owner = Owner()) owner->Post(SimMsgApply, 0, 0);
  EnableControls(RunRequest::Run);
  return TRUE;
}

BOOL SimulatorDialog::OnStop() {
  m_requested_run = RunRequest::Stop;
  if (WindowBase* owner = Owner()) owner->Post(SimMsgApply, 0, 0);
  EnableControls(RunRequest::Stop);
  return TRUE;
}

void SimulatorDialog::ShowStopped() {
  m_requested_run = RunRequest::Stop;
  EnableControls(RunRequest::Stop);
}

void SimulatorDialog::EnableControls(RunRequest state) const {
  const BOOL stopped = state == RunRequest::Stop ? TRUE : FALSE;
  EnableWindow(Item(kSimRunButton), stopped);
  EnableWindow(Item(kSimStopButton), !stopped);
  // The slider and the granularity are taken over only when Run is pressed.
  EnableWindow(Item(kSimGranularityEdit), stopped);
  EnableWindow(Item(kSimPositionSlider), stopped);
}

void SimulatorDialog::ShowSliderPosition() const {
  // Only the display moves; the replay takes the position at the next Run.
  long position = static_cast<long>(SendItemMessage(kSimPositionSlider, TBM_GETPOS, 0, 0));
  if (position < 0) position = 0;
  char text[24];
  std::snprintf(text, sizeof(text), "%li", position);
  SetItemText(kSimCurrentPacket, text);
}

}  // namespace recvdev

// Driving the replay's Simulator Control dialog from the client's thread: granularity, Run, progress.
#pragma once

#include <winplat/types.h>

#include <optional>

namespace rxmon {

inline constexpr int kRunButton = 1028;
inline constexpr int kCurrentPacketText = 1030;
inline constexpr int kTotalPacketsText = 1031;
inline constexpr int kGranularityEdit = 1047;
inline constexpr DWORD kMinGranularity = 1;
inline constexpr DWORD kMaxGranularity = 10000;

// The Simulator Control dialog among the calling thread's windows (the
// context's thread, where the replay lives), or null when none is up.
HWND FindSimulatorDialog();

// Writes the granularity edit; false when the dialog has no such edit.
bool SetGranularity(HWND dialog, DWORD granularity);

// Clicks Run as the user would (WM_COMMAND with BN_CLICKED, sent on this
// thread). The replay takes the dialog's values once the message loop
// delivers what the click posted. False when the dialog has no Run button.
bool PressRun(HWND dialog);

struct ReplayProgress {
  DWORD current = 0;
  DWORD total = 0;
  bool Done() const { return current >= total; }
};

// "Current Packet" and "Total Packets" as the dialog shows them; nullopt
// when either is not a number (the user is dragging the slider: the
// current text then shows the slider, which is still a number, so this is
// only for a dialog that is not the replay's).
std::optional<ReplayProgress> ReadProgress(HWND dialog);

}  // namespace rxmon

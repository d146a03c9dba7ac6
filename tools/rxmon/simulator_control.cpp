// Finding and driving the Simulator Control dialog through the platform's window calls.
#include "simulator_control.h"

#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/msg.h>
#include <winplat/sync.h>
#include <winplat/window.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rxmon {

namespace {

// Finds the Simulator Control dialog on the current thread and works it through its child
// controls. FindSimulatorDialog supplies the window handle that the other calls take:
// SetGranularity fills the edit, PressRun sends the click, and ReadProgress reads both packet
// counters. A missing control gives false or nullopt.
constexpr char kDialogCaption[] = "Simulator Control";

BOOL CALLBACK MatchSimulatorDialog(HWND window, LPARAM param) {
  char class_name[16] = {};
  char caption[64] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  GetWindowTextA(window, caption, sizeof caption);
  // Other dialogs may share the class and caption, so the Run button must be there too.
  if (std::strcmp(class_name, WC_DIALOGA) == 0 && std::strcmp(caption, kDialogCaption) == 0 &&
      GetDlgItem(window, kRunButton) != nullptr) {
    *reinterpret_cast<HWND*>(param) = window;
    // FALSE ends the enumeration, so the first match is kept.
    return FALSE;
  }
  return TRUE;
}

std::optional<DWORD> ItemNumber(HWND dialog, int id) {
  char text[32] = {};
  if (GetDlgItem(dialog, id) == nullptr) return std::nullopt;
  GetDlgItemTextA(dialog, id, text, sizeof text);
  // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
  // text must start with a digit.
  if (text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The range check matters where unsigned long has 64 bits: 4294967296 parses without an error
  // there but does not fit a DWORD.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<DWORD>(value);
}

}  // namespace

HWND FindSimulatorDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), MatchSimulatorDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool SetGranularity(HWND dialog, DWORD granularity) {
  if (GetDlgItem(dialog, kGranularityEdit) == nullptr) return false;
  return SetDlgItemTextA(dialog, kGranularityEdit, std::to_string(granularity).c_str()) != FALSE;
}

bool PressRun(HWND dialog) {
  HWND button = GetDlgItem(dialog, kRunButton);
  if (button == nullptr) return false;
  SendMessageA(dialog, WM_COMMAND, MAKELONG(kRunButton, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  return true;
}

std::optional<ReplayProgress> ReadProgress(HWND dialog) {
  const std::optional<DWORD> current = ItemNumber(dialog, kCurrentPacketText);
  const std::optional<DWORD> total = ItemNumber(dialog, kTotalPacketsText);
  if (!current || !total) return std::nullopt;
  return ReplayProgress{*current, *total};
}

}  // namespace rxmon

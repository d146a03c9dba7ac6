// Modal dialogs: the dialog's own message loop, EndDialog, and the owner disabled meanwhile.
#include "window/dialog_state.h"

#include <winplat/base.h>
#include <winplat/dialog.h>
#include <winplat/msg.h>
#include <winplat/window.h>

namespace winplat::dialogs {

INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner, DLGPROC proc,
                 LPARAM param) {
  HWND dialog = CreateDialogWithMode(instance, dialog_template, owner, proc, param, DialogMode::Modal);
  if (!dialog) return -1;
  std::shared_ptr<ModalOutcome> outcome = DialogOf(dialog)->outcome;

  // The owner takes no input while the dialog runs, as on the original.
  const bool disabled_owner = owner && IsWindowEnabled(owner);
  if (disabled_owner) EnableWindow(owner, FALSE);

  bool quit = false;
  if (!outcome->ended) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
    NotifyModalDialogShown(dialog);
  }
  while (!outcome->ended && IsWindow(dialog)) {
    MSG msg{};
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The outer loop must still see the quit request.
      PostQuitMessage(static_cast<int>(msg.wParam));
      quit = true;
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }

  if (disabled_owner && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (quit || !outcome->ended) return 0;
  return outcome->result;
}

}  // namespace winplat::dialogs

extern "C" {

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                LPARAM param) {
  auto parsed = winplat::dialogs::ParseTemplateAt(dialog_template);
  if (!parsed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return winplat::dialogs::RunModal(instance, *parsed, owner, proc, param);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  auto parsed = winplat::dialogs::LoadTemplate(instance, name);
  if (!parsed) return -1;
  return winplat::dialogs::RunModal(instance, *parsed, owner, proc, param);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  winplat::dialogs::DialogState* state = winplat::dialogs::DialogOf(dialog);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->outcome->ended = true;
  state->outcome->result = result;
  ShowWindow(dialog, SW_HIDE);
  // Wakes the modal loop if it is waiting for input.
  if (state->mode == winplat::dialogs::DialogMode::Modal) PostMessageA(dialog, WM_NULL, 0, 0);
  return TRUE;
}

}  // extern "C"

// What a dialog window keeps beside its extra bytes: its default button and the outcome of a modal run.
#pragma once

#include "window/window_record.h"

#include <winplat/dialog.h>

#include <memory>

namespace winplat::dialogs {

// Shared between the dialog and the modal loop, which must read the result
// after the dialog (and so its extension) is gone.
struct ModalOutcome {
  bool ended = false;
  INT_PTR result = 0;
};

enum class DialogMode { Modeless, Modal };

struct DialogState : WindowExtension {
  DialogMode mode = DialogMode::Modeless;
  std::shared_ptr<ModalOutcome> outcome = std::make_shared<ModalOutcome>();
  LONG_PTR default_id = IDOK;
};

// The state of a dialog window, or null for any other window.
DialogState* DialogOf(HWND window);

// Builds a dialog; the modal calls ask for DialogMode::Modal so that an
// EndDialog during WM_INITDIALOG is already seen by their loop.
HWND CreateDialogWithMode(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner, DLGPROC proc,
                          LPARAM param, DialogMode mode);

// The parsed template at `data`, read by its own lengths (the callers hand
// a pointer without a size, as LockResource's). Null when the magic is not
// there or the bytes do not parse.
std::optional<DialogTemplate> ParseTemplateAt(LPCDLGTEMPLATEA data);

// The template `name` of `instance`; null with the resource error.
std::optional<DialogTemplate> LoadTemplate(HINSTANCE instance, LPCSTR name);

// Runs a modal dialog from a parsed template (DialogBoxIndirectParamA).
INT_PTR RunModal(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner, DLGPROC proc, LPARAM param);

// Calls the modal hook, if one is installed, for a dialog just shown.
void NotifyModalDialogShown(HWND dialog);

}  // namespace winplat::dialogs

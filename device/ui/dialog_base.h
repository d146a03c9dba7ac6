// DialogBase: a WindowBase whose window is a modeless dialog built from one of the device module's templates.
#pragma once

#include "ui/window_base.h"

#include <winplat/dialog.h>

namespace recvdev {

// The dialog is bound on WM_INITDIALOG (its lParam is the object) and
// unbound on WM_DESTROY; messages before and after reach no object and get
// the dialog's default treatment. Templates carry no WS_VISIBLE, so dialogs
// are created hidden; their owners show and hide them.
class DialogBase : public WindowBase {
 public:
  DialogBase() = default;

  // Fails at once for a null owner; otherwise keeps it, creates the dialog
  // from template `template_id` of the resource module (ResourceModule())
  // with the owner's window as owner window, and returns true when the
  // dialog made is the one bound to this object. A missing template or a
  // failed creation returns false and leaves the object without a window;
  // a dialog made while the object already had a window is destroyed again.
  bool CreateFromTemplate(WORD template_id, WindowBase* owner);

  // Every message of the bound dialog; TRUE when handled. The base returns
  // TRUE for WM_INITDIALOG and FALSE for everything else.
  virtual BOOL OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam);

  WindowBase* Owner() const { return m_owner; }

  // The procedure every such dialog runs on.
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  WindowBase* m_owner = nullptr;
};

}  // namespace recvdev

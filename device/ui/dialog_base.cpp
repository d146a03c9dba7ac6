// DialogBase: modeless dialogs from the device module's templates and their dialog procedure.
#include "ui/dialog_base.h"

#include "core/resource_module.h"

#include <winplat/resource.h>

namespace recvdev {

bool DialogBase::CreateFromTemplate(WORD template_id, WindowBase* owner) {
  if (!owner) return false;
  m_owner = owner;
  HINSTANCE module = ResourceModule();
  // A null module would mean the client program's resources, not ours.
  if (!module) return false;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(template_id), RT_DIALOG);
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  HWND dialog = CreateDialogIndirectParamA(module, static_cast<LPCDLGTEMPLATEA>(data), owner->Handle(), DialogProc,
                                           reinterpret_cast<LPARAM>(this));
  FreeResource(loaded);
  if (!dialog) return false;
  if (dialog != Handle()) {
    // The object already had a window: this dialog would belong to nobody.
    DestroyWindow(dialog);
    return false;
  }
  return true;
}

BOOL DialogBase::OnDialogMessage(UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

INT_PTR CALLBACK DialogBase::DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    if (auto* object = reinterpret_cast<DialogBase*>(lparam)) object->Bind(dialog);
  }
  // Only DialogBase objects bind to dialogs running this procedure.
  auto* object = static_cast<DialogBase*>(FromWindow(dialog));
  if (!object) return FALSE;
  const BOOL result = object->OnDialogMessage(message, wparam, lparam);
  if (message == WM_DESTROY) object->Unbind();
  return result;
}

}  // namespace recvdev

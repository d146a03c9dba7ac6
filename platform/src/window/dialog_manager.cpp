// The dialog class, building dialogs from templates, and the default treatment of dialog messages.
#include "window/control_state.h"
#include "window/dialog_state.h"

#include <winplat/base.h>
#include <winplat/dialog.h>
#include <winplat/gdi.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <cstring>
#include <functional>
#include <utility>
#include <mutex>
#include <string>

namespace winplat::dialogs {
namespace {

// Messages whose answer is the dialog procedure's own return value rather
// than DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case 0x0133:  // WM_CTLCOLOREDIT
    case 0x0134:  // WM_CTLCOLORLISTBOX
    case 0x0039:  // WM_COMPAREITEM
    case 0x002E:  // WM_VKEYTOITEM
    case 0x002F:  // WM_CHARTOITEM
    case 0x0037:  // WM_QUERYDRAGICON
      return true;
    default:
      return false;
  }
}

LRESULT DefaultDialogTreatment(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(dialog, &client);
      // For WM_ERASEBKGND the wparam carries the device context to fill.
      FillRect(reinterpret_cast<HDC>(wparam), &client, GetSysColorBrush(COLOR_BTNFACE));
      return TRUE;
    }
    case WM_CLOSE: {
      // The close box means Cancel, unless a Cancel button is there and disabled.
      HWND cancel = FindChildById(dialog, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      // The dialog is not destroyed here. The dialog procedure gets the same command as from a
      // click on Cancel and decides itself how to close; lparam is null when there is no such
      // button.
      SendMessageA(dialog, WM_COMMAND, controls::CommandWParam(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      DialogState* state = DialogOf(dialog);
      if (!state || state->default_id == 0) return 0;
      // The id goes in the low word and DC_HASDEFID in the high word, so a caller can tell a real
      // answer from the plain 0 returned when there is no default.
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(state->default_id), DC_HASDEFID));
    }
    case DM_SETDEFID:
      if (DialogState* state = DialogOf(dialog)) state->default_id = static_cast<LONG_PTR>(wparam);
      return TRUE;
    case WM_INITDIALOG:
      return TRUE;
    default:
      return DefWindowProcA(dialog, message, wparam, lparam);
  }
}

LRESULT CALLBACK DialogWindowProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until CreateDialogWithMode stores the procedure, so messages sent while the window itself
  // is being created go straight to the default treatment.
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc) {
    // Each message starts from 0; the value of a message whose handler
    // sends the dialog another one comes back once the inner one is read.
    const LONG_PTR outer = GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, message, wparam, lparam);
    // The procedure may have destroyed the dialog, and its extra bytes are then out of reach. Just
    // an answer given directly as the return value can still be passed on.
    if (!IsWindow(dialog)) return handled && AnswersDirectly(message) ? handled : 0;
    // One call does both jobs: it returns what the procedure left in the slot and puts the outer
    // value back. If an outer handler had stored 7 and this message stores 3, the sender gets 3
    // and the slot holds 7 again.
    const LONG_PTR result = SetWindowLongPtrA(dialog, DWLP_MSGRESULT, outer);
    if (handled) return AnswersDirectly(message) ? handled : result;
  }
  return DefaultDialogTreatment(dialog, message, wparam, lparam);
}

void EnsureDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS | CS_SAVEBITS | CS_DBLCLKS;
    wc.lpfnWndProc = DialogWindowProc;
    // The extra bytes must reach past DWLP_USER by one pointer-sized value, as the result, the
    // procedure and the user's slot all live there.
    wc.cbWndExtra = DWLP_USER + static_cast<int>(sizeof(LONG_PTR));
    // A class background may be a system colour index plus one; the added one keeps index 0
    // distinct from a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = WC_DIALOGA;
    RegisterClassA(&wc);
  });
}

// Reads the layout's fields by their lengths to find where the template ends.
class TemplateWalker {
 public:
  explicit TemplateWalker(const BYTE* data) : m_data(data) {}
  void Skip(std::size_t n) { m_at += n; }
  // A string is a two-byte length followed by that many bytes, so a length of 5 moves on by 7.
  void SkipString() { m_at += 2 + U16(); }
  // Put together byte by byte, low byte first, so neither the alignment of the data nor the
  // machine's byte order matters.
  WORD U16() const { return static_cast<WORD>(m_data[m_at] | (m_data[m_at + 1] << 8)); }
  std::size_t At() const { return m_at; }

 private:
  const BYTE* m_data;
  std::size_t m_at = 0;
};

// The one modal hook of the process (tests install it for a scope).
struct ModalHook {
  std::mutex mutex;
  std::function<void(HWND)> hook;
  static ModalHook& Instance() {
    static ModalHook instance;
    return instance;
  }
};

}  // namespace

DialogState* DialogOf(HWND window) { return GetWindowExtensionAs<DialogState>(window); }

std::optional<DialogTemplate> ParseTemplateAt(LPCDLGTEMPLATEA data) {
  if (!data) return std::nullopt;
  const auto* bytes = reinterpret_cast<const BYTE*>(data);
  std::uint32_t magic = 0;
  std::memcpy(&magic, bytes, sizeof(magic));
  // Checked before walking, as the lengths that follow mean something only in this layout.
  if (magic != kDialogTemplateMagic) return std::nullopt;
  TemplateWalker walk(bytes);
  // The fixed head is 22 bytes including the magic; two strings and the control count come after
  // it.
  walk.Skip(4 + 4 + 4 + 8 + 2);
  walk.SkipString();
  walk.SkipString();
  const WORD count = walk.U16();
  walk.Skip(2);
  for (WORD i = 0; i < count; ++i) {
    // Each control takes 20 fixed bytes, two strings and 2 closing bytes. With strings of 6 and 2
    // bytes that makes 20 + 8 + 4 + 2 = 34. These steps must match the layout ParseDialogTemplate
    // reads, or the size handed to it is wrong.
    walk.Skip(4 + 4 + 8 + 4);
    walk.SkipString();
    walk.SkipString();
    walk.Skip(2);
  }
  return ParseDialogTemplate(bytes, walk.At());
}

std::optional<DialogTemplate> LoadTemplate(HINSTANCE instance, LPCSTR name) {
  HRSRC found = FindResourceA(instance, name, RT_DIALOG);
  if (!found) return std::nullopt;
  HGLOBAL loaded = LoadResource(instance, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return std::nullopt;
  // Parsing has to finish before FreeResource, since it reads the resource's own bytes.
  auto parsed = ParseDialogTemplate(data, SizeofResource(instance, found));
  FreeResource(loaded);
  if (!parsed) SetLastError(ERROR_INVALID_PARAMETER);
  return parsed;
}

HWND CreateDialogWithMode(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner, DLGPROC proc,
                          LPARAM param, DialogMode mode) {
  // Both sets of classes must be registered before the first CreateWindowExA below names one of
  // them.
  controls::EnsureControlClasses();
  EnsureDialogClass();
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const DWORD style = dialog_template.style;
  int x = DialogUnitsToPixelsX(dialog_template.x);
  int y = DialogUnitsToPixelsY(dialog_template.y);
  const int width = DialogUnitsToPixelsX(dialog_template.cx);
  const int height = DialogUnitsToPixelsY(dialog_template.cy);
  // Centring replaces the template's position for top-level dialogs: a width of 400 on a 1920
  // pixel screen gives x = 760. A child dialog keeps its place within the parent.
  if ((style & DS_CENTER) && !(style & WS_CHILD)) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  HWND dialog = CreateWindowExA(dialog_template.ex_style, WC_DIALOGA, dialog_template.caption.c_str(),
                                style & ~WS_VISIBLE, x, y, width, height, owner, nullptr, instance, nullptr);
  if (!dialog) return nullptr;
  auto state = std::make_unique<DialogState>();
  state->mode = mode;
  // Ownership moves to the window on the next line; this plain pointer serves the control loop,
  // which records the default button through it.
  DialogState* kept = state.get();
  SetWindowExtension(dialog, std::move(state));
  // From here on the dialog procedure receives the dialog's messages, including those sent while
  // the controls are created, which is before WM_INITDIALOG.
  SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));

  HWND first_tab_stop = nullptr;
  for (const DialogControl& control : dialog_template.controls) {
    // A control that refers to a resource gets the number as its text, so resource 101 becomes
    // "#101".
    const std::string text =
        control.resource_id != 0 ? "#" + std::to_string(control.resource_id) : control.text;
    HWND child = CreateWindowExA(control.ex_style, control.class_name.c_str(), text.c_str(),
                                 control.style | WS_CHILD, DialogUnitsToPixelsX(control.x),
                                 DialogUnitsToPixelsY(control.y), DialogUnitsToPixelsX(control.cx),
                                 DialogUnitsToPixelsY(control.cy), dialog,
                                 reinterpret_cast<HMENU>(static_cast<std::intptr_t>(control.id)), instance, nullptr);
    if (!child) {
      // With DS_NOFAILCREATE a control that cannot be made is left out; otherwise one failure
      // takes down the whole dialog.
      if (style & DS_NOFAILCREATE) continue;
      // Saved first because DestroyWindow may change the last error, and the caller should see why
      // the control failed.
      const DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error);
      return nullptr;
    }
    if (!first_tab_stop && (control.style & WS_TABSTOP)) first_tab_stop = child;
    if (control.class_name == "BUTTON" && (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      // Replaces the initial IDOK; if several controls have the default style, the last one in the
      // template wins.
      kept->default_id = control.id;
    }
  }

  SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_tab_stop), param);
  // The handler may have destroyed the dialog. The cleared error lets a caller tell this null from
  // a failed creation.
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_SUCCESS);
    return nullptr;
  }
  if (style & WS_VISIBLE) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    UpdateWindow(dialog);
  }
  return dialog;
}

void NotifyModalDialogShown(HWND dialog) {
  std::function<void(HWND)> hook;
  {
    ModalHook& slot = ModalHook::Instance();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Copied under the lock and called after its release, so the hook may run for long, or install
    // another hook, without blocking on this mutex.
    hook = slot.hook;
  }
  if (hook) hook(dialog);
}

}  // namespace winplat::dialogs

namespace winplat {

HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& dialog_template, HWND owner, DLGPROC proc,
                              LPARAM param) {
  return dialogs::CreateDialogWithMode(instance, dialog_template, owner, proc, param, dialogs::DialogMode::Modeless);
}

// Remembers the hook it replaces, so scopes can nest; they must end in reverse order for the right
// one to come back.
ScopedModalDialogHook::ScopedModalDialogHook(std::function<void(HWND)> hook) {
  dialogs::ModalHook& slot = dialogs::ModalHook::Instance();
  std::lock_guard<std::mutex> lock(slot.mutex);
  m_previous = std::exchange(slot.hook, std::move(hook));
}

ScopedModalDialogHook::~ScopedModalDialogHook() {
  dialogs::ModalHook& slot = dialogs::ModalHook::Instance();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.hook = std::move(m_previous);
}

}  // namespace winplat

extern "C" {

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialog_template, HWND owner, DLGPROC proc,
                                LPARAM param) {
  auto parsed = winplat::dialogs::ParseTemplateAt(dialog_template);
  if (!parsed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winplat::CreateDialogFromTemplate(instance, *parsed, owner, proc, param);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  auto parsed = winplat::dialogs::LoadTemplate(instance, name);
  // LoadTemplate has already left the reason in the last error.
  if (!parsed) return nullptr;
  return winplat::CreateDialogFromTemplate(instance, *parsed, owner, proc, param);
}

}  // extern "C"

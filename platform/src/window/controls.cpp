// The window procedures of the control classes and the calls that act on them as the user.
#include "window/control_state.h"

#include <winplat/base.h>
#include <winplat/controls.h>
#include <winplat/gdi.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace winplat::controls {
namespace {

// Runs the five control classes: each window procedure turns messages into calls on a model from
// control_models.h, and the functions at the end act on a control as its user would. A message
// enters through Mirrored, which runs the class's procedure; that finds the window's state,
// changes the model, asks for a repaint and hands what it doesn't handle to CommonMessage or the
// default procedure. Mirrored then copies the model into the window's record for the desktop
// snapshot. The model and the stored window text are kept in step by the procedures.
// EnsureControlClasses has to run before a window of these classes is created.
DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)); }

// The state of a control, attached on its first message (WM_NCCREATE) from
// the style it was created with.
template <class T, class Make>
T* StateOf(HWND window, Make make) {
  // `make` runs only while the window carries no state of type T; later messages return here. The
  // new state is handed over to the window, so the pointer is fetched again by lookup. A refused
  // attachment gives null, and the procedures then fall back to DefWindowProcA.
  if (T* state = GetWindowExtensionAs<T>(window)) return state;
  if (!SetWindowExtension(window, make())) return nullptr;
  return GetWindowExtensionAs<T>(window);
}

// Only marks the client area as needing paint; the drawing itself comes later with WM_PAINT, from
// whatever the model holds by then.
void Repaint(HWND window) { InvalidateRect(window, nullptr, TRUE); }

LRESULT PaintWith(HWND window, const auto& paint) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(window, &ps);
  // Without a DC nothing is drawn, but EndPaint still closes the BeginPaint.
  if (dc) paint(dc);
  EndPaint(window, &ps);
  return 0;
}

// "#101": the resource id a dialog template gives an icon or bitmap static.
WORD ResourceIdFromName(const char* name) {
  if (!name || name[0] != '#' || name[1] == '\0') return 0;
  char* end = nullptr;
  const unsigned long id = std::strtoul(name + 1, &end, 10);
  // 0 stands for "no id", so everything but a plain number from 1 to 65535 ends up there: "#101"
  // gives 101, while "#", "#12x", "#0" and "#65536" give 0.
  if (*end != '\0' || id == 0 || id > 0xFFFF) return 0;
  return static_cast<WORD>(id);
}

// What every control class does with the messages it leaves alone: a
// change of the enabled state repaints, WM_PAINT draws with `paint`, the
// rest go to the default procedure.
LRESULT CommonMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const auto& paint) {
  switch (message) {
    case WM_ENABLE:
      Repaint(window);
      return 0;
    case WM_PAINT:
      return PaintWith(window, paint);
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// The same for the classes that draw the window text as it stands: a new
// text is stored by the default procedure and repainted.
LRESULT TextControlMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, const auto& paint) {
  if (message != WM_SETTEXT) return CommonMessage(window, message, wparam, lparam, paint);
  const LRESULT result = DefWindowProcA(window, message, wparam, lparam);
  Repaint(window);
  return result;
}

void SizeToImage(HWND window, int width, int height) {
  // With SS_CENTERIMAGE the control keeps the size it was created with. Otherwise it takes the
  // image's size; the 0, 0 position is ignored because of SWP_NOMOVE.
  if (StyleOf(window) & SS_CENTERIMAGE) return;
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- STATIC ----

LRESULT CALLBACK StaticProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  StaticState* state = StateOf<StaticState>(window, [window] {
    auto s = std::make_unique<StaticState>();
    // The static types are values within the mask, not separate flags, so the masked style is
    // compared as a whole. This runs once, at attachment: a later style change does not alter the
    // kind.
    switch (StyleOf(window) & SS_TYPEMASK) {
      case SS_ICON: s->kind = StaticKind::Icon; break;
      case SS_BITMAP: s->kind = StaticKind::Bitmap; break;
      case SS_BLACKRECT: s->kind = StaticKind::Frame; break;
      default: s->kind = StaticKind::Text; break;
    }
    return s;
  });
  if (!state) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      const WORD id = ResourceIdFromName(create ? create->lpszName : nullptr);
      // Plain text needs no loading. This return also covers a null `create`, which yields a null
      // name and so id 0, so the lines below can dereference it.
      if (id == 0) return 0;
      HINSTANCE instance = create->hInstance;
      if (state->kind == StaticKind::Icon) {
        state->icon = LoadIconA(instance, MAKEINTRESOURCEA(id));
        // An icon takes the system's icon size, while a bitmap below brings its own. If loading
        // fails, the handle stays null and the window keeps its size.
        if (state->icon) SizeToImage(window, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
      } else if (state->kind == StaticKind::Bitmap) {
        state->bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(id));
        BITMAP info{};
        if (state->bitmap && GetObjectA(state->bitmap, sizeof(info), &info)) {
          SizeToImage(window, info.bmWidth, info.bmHeight);
        }
      }
      return 0;
    }
    case STM_SETICON: {
      // The old handle goes back to the sender and nothing is destroyed here, so whoever swaps an
      // icon decides what becomes of the old one.
      HICON previous = state->icon;
      state->icon = reinterpret_cast<HICON>(wparam);
      Repaint(window);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(state->icon);
    // Icon and bitmap have separate slots, chosen by wParam: setting a bitmap leaves the icon in
    // place. Another image type changes nothing, skips the repaint and returns 0.
    case STM_SETIMAGE: {
      LRESULT previous = 0;
      if (wparam == IMAGE_ICON) {
        previous = reinterpret_cast<LRESULT>(state->icon);
        state->icon = reinterpret_cast<HICON>(lparam);
      } else if (wparam == IMAGE_BITMAP) {
        previous = reinterpret_cast<LRESULT>(state->bitmap);
        state->bitmap = reinterpret_cast<HBITMAP>(lparam);
      } else {
        return 0;
      }
      Repaint(window);
      return previous;
    }
    case STM_GETIMAGE:
      if (wparam == IMAGE_ICON) return reinterpret_cast<LRESULT>(state->icon);
      if (wparam == IMAGE_BITMAP) return reinterpret_cast<LRESULT>(state->bitmap);
      return 0;
    case WM_ERASEBKGND:
      // TRUE reports the background as already erased, so no fill happens before WM_PAINT.
      return TRUE;
    default:
      return TextControlMessage(window, message, wparam, lparam, [&](HDC dc) { PaintStatic(window, dc, *state); });
  }
}

// ---- BUTTON ----

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ButtonState* state = StateOf<ButtonState>(
      window, [window] { return std::make_unique<ButtonState>(ButtonKindFromStyle(StyleOf(window))); });
  if (!state) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case BM_GETCHECK:
      return static_cast<LRESULT>(state->model.Check());
    case BM_SETCHECK:
      state->model.SetCheck(wparam);
      Repaint(window);
      return 0;
    case BM_GETSTATE:
      // The check value and the pushed flag share one result: check 1 on a pushed button gives 1 |
      // 4 = 5.
      return static_cast<LRESULT>(state->model.Check() | (state->model.Pushed() ? 0x0004 : 0));
    case BM_SETSTATE:
      state->model.SetPushed(wparam != 0);
      Repaint(window);
      return 0;
    case BM_SETSTYLE: {
      // Only the type bits are taken from wParam; all other style bits of the window survive.
      const DWORD style = (StyleOf(window) & ~BS_TYPEMASK) | (static_cast<DWORD>(wparam) & BS_TYPEMASK);
      SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));
      // The check must be read before the model is replaced. It goes back through SetCheck, so a
      // value the new kind refuses is dropped: a three-state box at 2 that becomes a two-state box
      // starts at 0. The pushed flag is not carried over.
      const WPARAM check = state->model.Check();
      state->model = ButtonModel(ButtonKindFromStyle(style));
      state->model.SetCheck(check);
      if (lparam) Repaint(window);
      return 0;
    }
    case BM_CLICK:
      if (state->model.Kind() == ButtonKind::GroupBox || !IsWindowEnabled(window)) return 0;
      // The model changes before the parent is told, so a parent that asks for BM_GETCHECK while
      // handling BN_CLICKED gets the new state.
      state->model.OnClick();
      Repaint(window);
      NotifyParent(window, BN_CLICKED);
      return 0;
    default:
      return TextControlMessage(window, message, wparam, lparam, [&](HDC dc) { PaintButton(window, dc, *state); });
  }
}

// ---- EDIT ----

void StoreText(HWND window, const std::string& text) {
  // Calls the default procedure directly instead of sending WM_SETTEXT to the window: EditProc
  // would call back into this function without end, and ComboProc refuses the message.
  DefWindowProcA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EditState* state = StateOf<EditState>(window, [window] {
    return std::make_unique<EditState>((StyleOf(window) & ES_NUMBER) ? EditInput::DigitsOnly : EditInput::AnyText);
  });
  if (!state) return DefWindowProcA(window, message, wparam, lparam);
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
      // A name that is a resource ordinal is a number, not a pointer to text, so it must not be
      // read as a string; the edit then starts empty.
      state->model.SetText(create && create->lpszName && !IS_INTRESOURCE(create->lpszName) ? create->lpszName : "");
      return DefWindowProcA(window, message, wparam, lparam);
    }
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lparam);
      // SetText takes the text whole, without looking at the limit or the digits-only setting;
      // those concern typed characters. A null text empties the edit.
      state->model.SetText(text ? text : "");
      StoreText(window, state->model.Text());
      Repaint(window);
      return TRUE;
    }
    case WM_CHAR: {
      // Read-only lives in the window style alone, so EM_SETREADONLY takes effect with the next
      // character. The character is dropped before it reaches the model, and the parent hears
      // nothing.
      if (StyleOf(window) & ES_READONLY) return 0;
      using R = EditModel::TypeResult;
      const R result = state->model.Type(static_cast<char>(wparam & 0xFF));
      // Only these two results change the text. It is stored before EN_CHANGE goes out, so a
      // parent that reads the window text in its handler sees the new one. A refused non-digit or
      // an ignored control character ends without notice.
      if (result == R::Taken || result == R::Erased) {
        StoreText(window, state->model.Text());
        Repaint(window);
        NotifyParent(window, EN_CHANGE);
      } else if (result == R::RefusedFull) {
        NotifyParent(window, EN_MAXTEXT);
      }
      return 0;
    }
    case EM_LIMITTEXT:
      state->model.SetLimit(static_cast<std::size_t>(wparam));
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(state->model.Limit());
    case EM_SETREADONLY: {
      const DWORD style = StyleOf(window);
      SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(wparam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
      Repaint(window);
      return TRUE;
    }
    default:
      return CommonMessage(window, message, wparam, lparam, [&](HDC dc) { PaintEdit(window, dc, *state); });
  }
}

// ---- COMBOBOX (drop-down list) ----

// One line of the 13-pixel font with the box's borders.
constexpr int kComboFieldHeight = 21;

// Passing through the signed type of the same width turns a sender's -1, which arrives with all
// bits set, back into -1.
int IndexArg(WPARAM wparam) { return static_cast<int>(static_cast<std::intptr_t>(wparam)); }

LRESULT CALLBACK ComboProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ComboState* state = StateOf<ComboState>(window, [window] {
    return std::make_unique<ComboState>((StyleOf(window) & CBS_SORT) ? ListOrder::Sorted : ListOrder::AsAdded);
  });
  if (!state) return DefWindowProcA(window, message, wparam, lparam);
  ComboModel& model = state->model;
  const char* text_arg = reinterpret_cast<const char*>(lparam);
  // The window text follows the selection so that other threads read it too.
  auto changed = [&](LRESULT result) {
    // Each case that may alter the list or the selection returns through here, with its own result
    // passed along. A null item, as when nothing is selected, stores an empty text.
    const std::string* selected = model.Item(model.Selection());
    StoreText(window, selected ? *selected : std::string());
    Repaint(window);
    return result;
  };
  switch (message) {
    case WM_NCCREATE:
      // The default procedure may take the creation name as window text. It is cleared afterwards
      // because the text here stands for the selected item, and a new list has none. TRUE lets the
      // creation go on.
      DefWindowProcA(window, message, wparam, lparam);
      StoreText(window, "");
      return TRUE;
    case WM_CREATE: {
      // The template's height includes the dropped list; closed, the box
      // is one line high, so the controls below it stay reachable.
      RECT client{};
      GetClientRect(window, &client);
      // A box made 100 pixels high shrinks to 21 and keeps its width; one of 21 or less stays as
      // it is.
      if (client.bottom > kComboFieldHeight) {
        SetWindowPos(window, nullptr, 0, 0, client.right, kComboFieldHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case CB_ADDSTRING:
      if (!text_arg) return CB_ERR;
      return changed(model.Add(text_arg));
    case CB_INSERTSTRING: {
      if (!text_arg) return CB_ERR;
      const int at = model.Insert(IndexArg(wparam), text_arg);
      // A refused index leaves the list as it was, so the text is not stored again.
      return at < 0 ? CB_ERR : changed(at);
    }
    case CB_DELETESTRING: {
      const int left = model.Delete(IndexArg(wparam));
      // The result is the number of items left, so 0 after deleting the last item is a success and
      // only a negative value is an error.
      return left < 0 ? CB_ERR : changed(left);
    }
    case CB_RESETCONTENT:
      model.Reset();
      return changed(CB_OKAY);
    case CB_GETCOUNT:
      return model.Count();
    case CB_GETCURSEL:
      return model.Selection() < 0 ? CB_ERR : model.Selection();
    case CB_SETCURSEL: {
      const bool ok = model.Select(IndexArg(wparam));
      // `changed` runs on failure too, because a bad index clears the selection and the window
      // text has to follow. Clearing on purpose with -1 therefore also returns CB_ERR.
      return changed(ok ? model.Selection() : CB_ERR);
    }
    case CB_GETLBTEXT: {
      const std::string* item = model.Item(IndexArg(wparam));
      if (!item || !text_arg) return CB_ERR;
      // As the original, the buffer must hold CB_GETLBTEXTLEN + 1 chars.
      std::memcpy(reinterpret_cast<char*>(lparam), item->c_str(), item->size() + 1);
      // The length leaves out the terminator: "abc" copies 4 bytes and returns 3.
      return static_cast<LRESULT>(item->size());
    }
    case CB_GETLBTEXTLEN: {
      const std::string* item = model.Item(IndexArg(wparam));
      return item ? static_cast<LRESULT>(item->size()) : CB_ERR;
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
      if (!text_arg) return CB_ERR;
      const auto match = message == CB_FINDSTRING ? ComboModel::Match::Prefix : ComboModel::Match::Exact;
      const int found = model.Find(IndexArg(wparam), text_arg, match);
      return found < 0 ? CB_ERR : found;
    }
    case CB_SELECTSTRING: {
      if (!text_arg) return CB_ERR;
      const int found = model.Find(IndexArg(wparam), text_arg, ComboModel::Match::Prefix);
      // Without a match the earlier selection stays.
      if (found < 0) return CB_ERR;
      model.Select(found);
      return changed(found);
    }
    case CB_GETITEMDATA: {
      const LPARAM* data = model.ItemData(IndexArg(wparam));
      return data ? *data : CB_ERR;
    }
    case CB_SETITEMDATA:
      return model.SetItemData(IndexArg(wparam), lparam) ? TRUE : CB_ERR;
    case WM_SETTEXT:
      // A drop-down list has no edit field to take text.
      return CB_ERR;
    default:
      return CommonMessage(window, message, wparam, lparam, [&](HDC dc) { PaintCombo(window, dc, *state); });
  }
}

// ---- trackbar ----

LRESULT CALLBACK TrackbarProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  TrackbarState* state = StateOf<TrackbarState>(window, [] { return std::make_unique<TrackbarState>(); });
  if (!state) return DefWindowProcA(window, message, wparam, lparam);
  TrackbarModel& model = state->model;
  const int value = static_cast<int>(lparam);
  // For most of the setters wParam is the sender's redraw flag; the model changes either way, and
  // only the repaint depends on it.
  auto redraw = [&](bool wanted) {
    if (wanted) Repaint(window);
    return LRESULT{0};
  };
  switch (message) {
    case TBM_GETPOS: return model.Position();
    case TBM_GETRANGEMIN: return model.Min();
    case TBM_GETRANGEMAX: return model.Max();
    case TBM_SETPOS: model.SetPosition(value); return redraw(wparam != 0);
    case TBM_SETRANGE:
      // Both ends travel in one lParam, minimum in the low word and maximum in the high word:
      // 0x00640000 sets 0 to 100. TBM_SETRANGEMIN and TBM_SETRANGEMAX carry a full int each.
      model.SetRange(LOWORD(static_cast<DWORD_PTR>(lparam)), HIWORD(static_cast<DWORD_PTR>(lparam)));
      return redraw(wparam != 0);
    case TBM_SETRANGEMIN: model.SetMin(value); return redraw(wparam != 0);
    case TBM_SETRANGEMAX: model.SetMax(value); return redraw(wparam != 0);
    // Here wParam holds the frequency itself, so there is no redraw flag and the repaint is
    // unconditional.
    case TBM_SETTICFREQ: model.SetTicFrequency(static_cast<int>(wparam)); return redraw(true);
    case TBM_SETPAGESIZE: return model.SetPageSize(value);
    case TBM_GETPAGESIZE: return model.PageSize();
    case TBM_SETLINESIZE: return model.SetLineSize(value);
    case TBM_GETLINESIZE: return model.LineSize();
    default:
      return CommonMessage(window, message, wparam, lparam, [&](HDC dc) { PaintTrackbar(window, dc, *state); });
  }
}

ControlKind KindOfButton(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::Push: return ControlKind::PushButton;
    case ButtonKind::DefaultPush: return ControlKind::DefaultButton;
    case ButtonKind::Radio:
    case ButtonKind::AutoRadio: return ControlKind::RadioButton;
    case ButtonKind::GroupBox: return ControlKind::GroupBox;
    // The two-state and three-state boxes, auto or not, all show as a check box. A kind added to
    // ButtonKind lands here too unless it gets its own case.
    default: return ControlKind::CheckBox;
  }
}

ControlKind KindOfStatic(StaticKind kind) {
  switch (kind) {
    case StaticKind::Icon: return ControlKind::Icon;
    case StaticKind::Bitmap: return ControlKind::Bitmap;
    case StaticKind::Frame: return ControlKind::Frame;
    default: return ControlKind::Text;
  }
}

}  // namespace

void MirrorControl(HWND window) {
  WindowExtension* extension = GetWindowExtension(window);
  if (!extension) return;
  ControlMirror mirror;
  // The state types share only the WindowExtension base, so the cast that succeeds tells the
  // control's class. An extension of some other type leaves the window's record untouched.
  if (auto* text = dynamic_cast<StaticState*>(extension)) {
    mirror.kind = KindOfStatic(text->kind);
  } else if (auto* button = dynamic_cast<ButtonState*>(extension)) {
    mirror.kind = KindOfButton(button->model.Kind());
    mirror.check = static_cast<int>(button->model.Check());
  } else if (dynamic_cast<EditState*>(extension)) {
    // The text is not copied here: EditProc already keeps it as the window text.
    mirror.kind = ControlKind::Edit;
  } else if (auto* combo = dynamic_cast<ComboState*>(extension)) {
    mirror.kind = ControlKind::ComboBox;
    // The index stays below Count, so Item is dereferenced without a null check.
    for (int i = 0; i < combo->model.Count(); ++i) mirror.items.push_back(*combo->model.Item(i));
    mirror.selection = combo->model.Selection();
  } else if (auto* trackbar = dynamic_cast<TrackbarState*>(extension)) {
    mirror.kind = ControlKind::Trackbar;
    mirror.min = trackbar->model.Min();
    mirror.max = trackbar->model.Max();
    mirror.position = trackbar->model.Position();
  } else {
    return;
  }
  StoreControlMirror(window, std::move(mirror));
}

namespace {

// Each control procedure gets its own instance, which has the plain WNDPROC signature that
// registration needs. The copy is made after the procedure returns, so it shows the state the
// message left behind.
template <WNDPROC Proc>
LRESULT CALLBACK Mirrored(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = Proc(window, message, wparam, lparam);
  // The model goes with the window: nothing to copy from then on.
  if (message != WM_DESTROY && message != WM_NCDESTROY) MirrorControl(window);
  return result;
}

bool RegisterControlClass(const char* name, WNDPROC proc) {
  WNDCLASSA wc{};
  // CS_GLOBALCLASS makes the class usable from every module of the process. The two redraw styles
  // repaint the whole control when its size changes, not just the uncovered strip.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  // No class background: each control paints all of itself, and image
  // statics without an image keep what their owner drew into them.
  wc.lpszClassName = name;
  return RegisterClassA(&wc) != 0;
}

// The user's hand reaches only live, enabled, shown controls of its thread.
template <class T>
T* ReachableControl(HWND window) {
  // The checks run from the handle to the owner thread to the state, and each of these first two
  // failures has its own error code. The thread is checked before the state is fetched, since the
  // models are used without a lock and belong to the control's thread.
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return nullptr;
  }
  T* state = GetWindowExtensionAs<T>(window);
  // A control of another class fails the same way as a disabled or hidden one. WS_VISIBLE is the
  // control's own style bit, so a hidden parent does not count here.
  if (!state || !IsWindowEnabled(window) || !(StyleOf(window) & WS_VISIBLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return state;
}

}  // namespace

void EnsureControlClasses() {
  static std::once_flag once;
  // A thread that calls during the first registration waits until it has finished.
  std::call_once(once, [] {
    RegisterControlClass("STATIC", Mirrored<StaticProc>);
    RegisterControlClass("BUTTON", Mirrored<ButtonProc>);
    RegisterControlClass("EDIT", Mirrored<EditProc>);
    RegisterControlClass("COMBOBOX", Mirrored<ComboProc>);
    RegisterControlClass(TRACKBAR_CLASSA, Mirrored<TrackbarProc>);
  });
}

void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  const LONG_PTR id = GetWindowLongPtrA(control, GWLP_ID);
  // The id fills the low word and the code the high word: id 1001 with code 5 gives 5 * 65536 +
  // 1001 = 328681. The send is synchronous, so the parent's handler has finished when this
  // returns.
  SendMessageA(parent, WM_COMMAND, CommandWParam(id, code), reinterpret_cast<LPARAM>(control));
}

}  // namespace winplat::controls

extern "C" void InitCommonControls() { winplat::controls::EnsureControlClasses(); }

namespace winplat {

using namespace controls;

bool ClickButton(HWND button) {
  ButtonState* state = ReachableControl<ButtonState>(button);
  if (!state) return false;
  // BM_CLICK ignores a group box as well but returns 0 in either case, so the caller can learn of
  // the refusal only from this check.
  if (state->model.Kind() == ButtonKind::GroupBox) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  SendMessageA(button, BM_CLICK, 0, 0);
  return true;
}

bool controls::DragTrackbarByUser(HWND trackbar, int position, TrackPhase phase) {
  TrackbarState* state = ReachableControl<TrackbarState>(trackbar);
  if (!state) return false;
  state->model.SetPosition(position);
  // The model was set directly, not through TBM_SETPOS, so neither the repaint nor the mirror copy
  // has happened. Both are done here, before the parent hears of the move.
  InvalidateRect(trackbar, nullptr, TRUE);
  MirrorControl(trackbar);
  // Read back from the model because the position is clamped: with a range of 0 to 100, a drag to
  // 150 reports 100. The message has 16 bits for it; TBM_GETPOS returns the full int.
  const WORD pos = static_cast<WORD>(state->model.Position());
  HWND parent = GetParent(trackbar);
  const UINT message = (StyleOf(trackbar) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  const LPARAM self = reinterpret_cast<LPARAM>(trackbar);
  // A trackbar without a parent has still moved, so this counts as success.
  if (!parent) return true;
  if (phase != TrackPhase::Release) SendMessageA(parent, message, MAKELONG(TB_THUMBTRACK, pos), self);
  // Drag sends only the track message above, Release only the two below, and DragAndRelease all
  // three in that order.
  if (phase != TrackPhase::Drag) {
    SendMessageA(parent, message, MAKELONG(TB_THUMBPOSITION, pos), self);
    SendMessageA(parent, message, MAKELONG(TB_ENDTRACK, 0), self);
  }
  return true;
}

bool SetTrackbarByUser(HWND trackbar, int position) {
  return DragTrackbarByUser(trackbar, position, TrackPhase::DragAndRelease);
}

bool SelectComboItemByUser(HWND combo, int index) {
  ComboState* state = ReachableControl<ComboState>(combo);
  if (!state) return false;
  // CB_SETCURSEL would answer a bad index by clearing the selection, so it is refused beforehand
  // and the current selection stays.
  if (index < 0 || index >= state->model.Count()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL does not notify the parent, so a user's choice has to be announced here, after
  // the selection is in place. It is sent even when the item was already selected.
  NotifyParent(combo, CBN_SELCHANGE);
  return true;
}

bool TypeIntoEdit(HWND edit, const std::string& text, int* accepted) {
  EditState* state = ReachableControl<EditState>(edit);
  if (!state) return false;
  int taken = 0;
  for (char c : text) {
    const std::size_t before = state->model.Text().size();
    // Each character takes the WM_CHAR path, so read-only, digits-only and the limit apply as for
    // real typing. The cast keeps a char above 0x7F from being sign-extended into wParam.
    SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
    // A change of length is what counts as accepted, so a backspace that erases counts too: "ab"
    // followed by a backspace gives 3.
    if (state->model.Text().size() != before) ++taken;
  }
  // The result is true even when no character was accepted; callers that care must pass
  // `accepted`, which may be null and is left unwritten if the edit was not reachable.
  if (accepted) *accepted = taken;
  return true;
}

}  // namespace winplat

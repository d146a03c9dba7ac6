// The desktop as the page reads it: the layer's snapshot and the host's own state turned into JSON.
#include "desktop_json.h"

#include <winplat/menu.h>
#include <winplat/shell.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace winplat::web {

namespace {

// How far (dialog units) a label may sit from what it names.
constexpr LONG kLabelGap = 12;

// These strings go to the page as each control's "kind", and AccessibleName builds its last-resort
// name from them, so changing one changes both.
const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Text: return "text";
    case ControlKind::Icon: return "icon";
    case ControlKind::Bitmap: return "bitmap";
    case ControlKind::Frame: return "frame";
    case ControlKind::PushButton: return "button";
    case ControlKind::DefaultButton: return "default-button";
    case ControlKind::CheckBox: return "checkbox";
    case ControlKind::RadioButton: return "radio";
    case ControlKind::GroupBox: return "groupbox";
    case ControlKind::Edit: return "edit";
    case ControlKind::ComboBox: return "combobox";
    case ControlKind::Trackbar: return "trackbar";
    default: return "other";
  }
}

// Decides which way AccessibleName looks for a label: an image may take one from its right but not
// from above, other kinds the reverse.
bool IsImage(ControlKind kind) { return kind == ControlKind::Icon || kind == ControlKind::Bitmap; }

// The words a control shows as its own: image statics carry a resource
// name ("#101"), and what a user enters or picks is a value, not a name.
bool NamedByOwnText(ControlKind kind) {
  switch (kind) {
    case ControlKind::Text:
    case ControlKind::PushButton:
    case ControlKind::DefaultButton:
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::GroupBox: return true;
    default: return false;
  }
}

// Empty for kinds not named by their own text, which sends AccessibleName on to look for a label
// nearby.
std::string OwnText(const ControlSnapshot& c) { return NamedByOwnText(c.kind) ? ShownText(c.text) : std::string(); }

// The text field: shown text for labels and buttons, the value for edits.
std::string TextField(const ControlSnapshot& c) {
  // An edit's or combo box's text is a value, so it goes out unchanged: "R&D" stays "R&D", where
  // ShownText would make it "RD".
  if (c.kind == ControlKind::Edit || c.kind == ControlKind::ComboBox) return c.text;
  return OwnText(c);
}

// The strict comparisons mean edges that only touch do not overlap: rows 0 to 8 and 8 to 16 share
// none, while 0 to 9 and 8 to 16 do.
bool RowsOverlap(const RECT& a, const RECT& b) { return a.top < b.bottom && b.top < a.bottom; }
bool ColumnsOverlap(const RECT& a, const RECT& b) { return a.left < b.right && b.left < a.right; }

// Works on its own copy and strips colons and spaces from the end only, so "Name: " becomes "Name"
// and "Ratio 4:3" is left alone.
std::string LabelText(std::string text) {
  while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
  return text;
}

const char* IconKind(UINT type) {
  // The mask drops the button and default-button bits, so MB_YESNO | MB_ICONQUESTION still matches
  // MB_ICONQUESTION.
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "none";
  }
}

const char* BoxStateName(BoxState state) {
  switch (state) {
    case BoxState::Shown: return "shown";
    case BoxState::Answered: return "answered";
    default: return "timed-out";
  }
}

// Turns edges into origin and size: left 10, top 20, right 60, bottom 34 becomes x 10, y 20, width
// 50, height 14.
nlohmann::json Rect(const RECT& r) {
  return {{"x", r.left}, {"y", r.top}, {"width", r.right - r.left}, {"height", r.bottom - r.top}};
}

}  // namespace

std::string HandleText(const void* handle) {
  // A 64-bit handle needs at most 19 bytes: "0x", 16 digits and the terminator. Null comes out as
  // "0x0", which ParseHandle refuses.
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(handle));
  return text;
}

std::optional<HWND> ParseHandle(const std::string& text) {
  // The shortest form is "0x" and one digit (3 characters), the longest "0x" and 16 digits (18).
  // The upper limit also keeps strtoull from overflowing 64 bits.
  if (text.size() < 3 || text.size() > 18 || text.compare(0, 2, "0x") != 0) return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str() + 2, &end, 16);
  // Parsing must have reached the end, so "0x12g" fails at the "g". Zero is refused because it is
  // the null handle, and also what strtoull returns when it finds no digits.
  if (*end != '\0' || value == 0) return std::nullopt;
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
}

// Reads left to right, taking ampersands in pairs first: "Save && E&xit" becomes "Save & Exit",
// and "&&&File" becomes "&File". A single "&" at the very end is dropped.
std::string ShownText(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        shown += '&';
        // Steps over the second "&" of the pair, which would otherwise be read as the start of
        // another marker.
        ++i;
      }
      continue;
    }
    shown += text[i];
  }
  return shown;
}

// Tries the control's own text, then the nearest Text control of the same window within kLabelGap,
// then kind and id. The result depends on the neighbours, so moving or renaming a label can change
// another control's name.
std::string AccessibleName(const WindowSnapshot& window, const ControlSnapshot& control) {
  const std::string own = OwnText(control);
  if (!own.empty()) return own;
  const ControlSnapshot* best = nullptr;
  // Starts one past the limit, so with kLabelGap at 12 a label 12 units away is still taken and
  // one 13 away is not.
  LONG best_gap = kLabelGap + 1;
  for (const ControlSnapshot& c : window.controls) {
    // Labels with no visible text are skipped so that a blank static cannot win over a readable
    // label further off.
    if (&c == &control || c.kind != ControlKind::Text || ShownText(c.text).empty()) continue;
    const RECT& l = c.units;
    const RECT& r = control.units;
    // Stays past the limit when none of the positions below fits, so such a label can never become
    // the best.
    LONG gap = kLabelGap + 1;
    // Each case requires the label to lie fully on its side, so the gap is never negative. A label
    // ending at 50 beside a control starting at 54 has gap 4; one above it with gap 3 would win
    // instead.
    if (RowsOverlap(l, r) && l.right <= r.left) gap = r.left - l.right;                       // left of it
    else if (!IsImage(control.kind) && ColumnsOverlap(l, r) && l.bottom <= r.top) gap = r.top - l.bottom;  // above it
    else if (IsImage(control.kind) && RowsOverlap(l, r) && r.right <= l.left) gap = l.left - r.right;  // right of an image
    // Strictly less, so of two labels equally far away the one earlier in window.controls is kept.
    if (gap < best_gap) {
      best_gap = gap;
      best = &c;
    }
  }
  if (best != nullptr) return LabelText(ShownText(best->text));
  std::string kind = KindName(control.kind);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. KindName never returns an empty string, so the first character exists.
  kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  return kind + " " + std::to_string(control.id);
}

// Builds the whole document from its arguments: `windows` holds the layer's windows, `state` the
// host's own lists as copied by WebDesktopState::View. A field added here reaches the page on its
// next read.
nlohmann::json DesktopJson(std::uint64_t change, const std::vector<WindowSnapshot>& windows, const StateView& state) {
  nlohmann::json out;
  out["change"] = change;
  switch (state.cursor) {
    case CursorShape::None: out["cursor"] = "none"; break;
    case CursorShape::Arrow: out["cursor"] = "arrow"; break;
    case CursorShape::Wait: out["cursor"] = "wait"; break;
    case CursorShape::Other: out["cursor"] = "other"; break;
  }
  // Created explicitly as an array so that an empty list is written as [] and not as null; the
  // other lists below do the same.
  nlohmann::json list = nlohmann::json::array();
  for (const WindowSnapshot& w : windows) {
    nlohmann::json window;
    const std::string handle = HandleText(w.hwnd);
    window["handle"] = handle;
    window["title"] = w.title;
    window["class"] = w.class_name;
    window["dialog"] = w.dialog;
    window["enabled"] = w.enabled;
    window["size"] = {{"width", w.client_units.cx}, {"height", w.client_units.cy}};
    window["pixels"] = Rect(w.pixels);
    window["default_id"] = w.default_id;
    nlohmann::json controls = nlohmann::json::array();
    for (const ControlSnapshot& c : w.controls) {
      nlohmann::json control;
      control["handle"] = HandleText(c.hwnd);
      control["id"] = c.id;
      control["kind"] = KindName(c.kind);
      control["class"] = c.class_name;
      control["text"] = TextField(c);
      control["name"] = AccessibleName(w, c);
      control["units"] = Rect(c.units);
      control["pixels"] = Rect(c.pixels);
      control["visible"] = c.visible;
      control["enabled"] = c.enabled;
      control["default"] = c.kind == ControlKind::DefaultButton;
      // Only the kinds below get extra fields, so a reader must look at "kind" before expecting
      // "checked", "items", "min" or "image".
      switch (c.kind) {
        case ControlKind::CheckBox:
        case ControlKind::RadioButton: control["checked"] = c.check; break;
        case ControlKind::ComboBox:
          control["items"] = c.items;
          control["selection"] = c.selection;
          break;
        case ControlKind::Trackbar:
          control["min"] = c.min;
          control["max"] = c.max;
          control["position"] = c.position;
          break;
        case ControlKind::Icon:
        case ControlKind::Bitmap:
          // The value of `painted` is part of the address, so a repainted image gets a new URL and
          // a browser does not show its cached copy.
          control["image"] = "/api/windows/" + HandleText(c.hwnd) + "/image.png?v=" + std::to_string(c.painted);
          break;
        case ControlKind::Text: {
          static constexpr const char* kAlign[] = {"left", "center", "right"};
          const DWORD align = c.style & 0x3;  // SS_LEFT, SS_CENTER, SS_RIGHT
          // The mask leaves 0 to 3 but the table has three entries, so 3 must be caught here and
          // is reported as "left".
          control["align"] = align < 3 ? kAlign[align] : "left";
          break;
        }
        default: break;
      }
      controls.push_back(std::move(control));
    }
    window["controls"] = std::move(controls);
    list.push_back(std::move(window));
  }
  out["windows"] = std::move(list);

  nlohmann::json tray = nlohmann::json::array();
  for (const TrayIconView& t : state.tray) {
    // The key names the icon in its URL. The version rises with every accepted NotifyIcon call,
    // even one that changes only the tip, so the picture is then fetched again.
    tray.push_back({{"key", t.key},
                    {"window", HandleText(t.window)},
                    {"id", t.id},
                    {"tip", t.tip},
                    {"icon", "/api/tray/" + std::to_string(t.key) + "/icon.png?v=" + std::to_string(t.version)}});
  }
  out["tray"] = std::move(tray);

  nlohmann::json menus = nlohmann::json::array();
  for (const MenuView& m : state.menus) {
    nlohmann::json items = nlohmann::json::array();
    for (const PopupMenuItem& item : m.request.items) {
      // An item that opens a submenu is reported as not enabled, in line with AnswerMenu, which
      // refuses MF_POPUP items. For example, MF_GRAYED | MF_CHECKED gives enabled false and
      // checked true.
      items.push_back({{"id", item.id},
                       {"text", ShownText(item.text)},
                       {"separator", (item.flags & MF_SEPARATOR) != 0},
                       {"enabled", (item.flags & (MF_GRAYED | MF_DISABLED)) == 0 && (item.flags & MF_POPUP) == 0},
                       {"checked", (item.flags & MF_CHECKED) != 0},
                       {"default", (item.flags & MF_DEFAULT) != 0}});
    }
    menus.push_back({{"id", m.id}, {"owner", HandleText(m.request.owner)}, {"items", std::move(items)}});
  }
  out["menus"] = std::move(menus);

  nlohmann::json boxes = nlohmann::json::array();
  for (const BoxView& b : state.boxes) {
    nlohmann::json buttons = nlohmann::json::array();
    for (int button : b.buttons) {
      // The id is what AnswerBox compares with the box's buttons; the label is only for display.
      buttons.push_back({{"id", button}, {"label", MessageBoxButtonName(button)}, {"default", button == b.default_button}});
    }
    nlohmann::json box{{"id", b.id},
                       {"caption", b.request.caption},
                       {"text", b.request.text},
                       {"icon", IconKind(b.request.type)},
                       {"buttons", std::move(buttons)},
                       {"state", BoxStateName(b.state)}};
    // A box still shown has no answer yet, so the field is left out. For a timed-out box it names
    // the default that ShowMessageBox returned.
    if (b.state != BoxState::Shown) box["answer"] = MessageBoxButtonName(b.answer);
    boxes.push_back(std::move(box));
  }
  out["boxes"] = std::move(boxes);

  nlohmann::json help = nlohmann::json::array();
  for (const HelpView& h : state.help) {
    help.push_back({{"file", h.file}, {"command", h.command}, {"topic", h.data}});
  }
  out["help"] = std::move(help);

  nlohmann::json documents = nlohmann::json::array();
  // Only name and version are listed, which keeps this JSON small; a changed version tells the
  // reader that the content, held by WebDesktopState::Document, was published again.
  for (const DocumentView& d : state.documents) documents.push_back({{"name", d.name}, {"version", d.version}});
  out["documents"] = std::move(documents);
  return out;
}

}  // namespace winplat::web

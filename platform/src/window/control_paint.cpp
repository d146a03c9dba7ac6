// How each control draws itself: flat faces, frames and text in the layer's fixed font.
#include "window/control_state.h"

#include <winplat/controls.h>
#include <winplat/gdi.h>
#include <winplat/window.h>

#include <algorithm>
#include <string>

namespace winplat::controls {
namespace {

// Paints each control from the state handed in plus what the window itself reports: client size,
// enabled state and, for statics and buttons, the window text. The painters keep nothing between
// calls and work in layers, background first, then frames, then marks and text, so the order of
// calls within each one matters. Group boxes and image statics skip the background fill. The small
// helpers on top wrap the GDI calls and use system brushes, which need no freeing.
constexpr int kCheckBoxSide = 13;

RECT ClientOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// The buffer has one char more than the text for the terminating null, then shrinks to what was
// really copied: "OK" gives length 2, a buffer of 3 and a final size of 2. Negative results are
// raised to 0 before the cast, which would otherwise turn them into a huge size.
std::string TextOf(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

void Fill(HDC dc, RECT rect, int color_index) { FillRect(dc, &rect, GetSysColorBrush(color_index)); }

// Draws four one-pixel strips inside the rectangle. FillRect leaves out the right and bottom
// edges, so a box from 0 to 13 gets its last strip on row 12. An empty rectangle is dropped first,
// since its strips would still paint a pixel outside it.
void Frame(HDC dc, RECT r, int color_index) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  HBRUSH brush = GetSysColorBrush(color_index);
  const RECT sides[] = {{r.left, r.top, r.right, r.top + 1},
                        {r.left, r.bottom - 1, r.right, r.bottom},
                        {r.left, r.top, r.left + 1, r.bottom},
                        {r.right - 1, r.top, r.right, r.bottom}};
  for (const RECT& side : sides) FillRect(dc, &side, brush);
}

void Text(HDC dc, HWND window, const std::string& text, RECT rect, UINT format) {
  if (text.empty()) return;
  // Transparent, so the face the caller has already filled shows between the letters.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(IsWindowEnabled(window) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

}  // namespace

void PaintStatic(HWND window, HDC dc, const StaticState& state) {
  const RECT client = ClientOf(window);
  switch (state.kind) {
    case StaticKind::Icon:
      // Without an image the static leaves its pixels alone: its owner may
      // draw into it (the status lamps are drawn that way).
      if (state.icon) DrawIconEx(dc, 0, 0, state.icon, client.right, client.bottom, 0, nullptr, DI_NORMAL);
      return;
    case StaticKind::Bitmap: {
      if (!state.bitmap) return;
      BITMAP info{};
      if (!GetObjectA(state.bitmap, sizeof(info), &info)) return;
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ previous = SelectObject(memory, state.bitmap);
      BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory DC before that is deleted: it belongs to the state and
      // is selected again at the next paint.
      SelectObject(memory, previous);
      DeleteDC(memory);
      return;
    }
    case StaticKind::Frame:
      Fill(dc, client, COLOR_WINDOWFRAME);
      return;
    case StaticKind::Text: {
      Fill(dc, client, COLOR_BTNFACE);
      // The static types are values within the mask, not separate flags, hence the comparison for
      // equality.
      const DWORD align = static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & SS_TYPEMASK;
      const UINT format = align == SS_CENTER ? DT_CENTER : align == SS_RIGHT ? DT_RIGHT : DT_LEFT;
      Text(dc, window, TextOf(window), client, format);
      return;
    }
  }
}

void PaintButton(HWND window, HDC dc, const ButtonState& state) {
  const RECT client = ClientOf(window);
  const std::string text = TextOf(window);
  switch (state.model.Kind()) {
    case ButtonKind::GroupBox: {
      // Only the frame and caption: the controls inside it show through.
      RECT frame = client;
      frame.top += 6;  // the line runs through the middle of the caption
      Frame(dc, frame, COLOR_BTNSHADOW);
      if (!text.empty()) {
        // Drawn after the frame and with an opaque background, so the caption wipes out the
        // stretch of line it covers: the line is at row 6 and the caption spans rows 0 to 12.
        RECT caption{client.left + 8, client.top, client.right - 8, client.top + 13};
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &caption, DT_LEFT | DT_SINGLELINE);
      }
      return;
    }
    case ButtonKind::Push:
    case ButtonKind::DefaultPush: {
      Fill(dc, client, COLOR_BTNFACE);
      Frame(dc, client, state.model.Kind() == ButtonKind::DefaultPush ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW);
      Text(dc, window, text, client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      return;
    }
    default: {
      Fill(dc, client, COLOR_BTNFACE);
      // Centres the box: a control 21 high puts it at (21 - 13) / 2 = 4. One lower than the box
      // starts at 0 instead of above the client area.
      const int top = std::max(0, (static_cast<int>(client.bottom) - kCheckBoxSide) / 2);
      RECT box{0, top, kCheckBoxSide, top + kCheckBoxSide};
      Fill(dc, box, IsWindowEnabled(window) ? COLOR_WINDOW : COLOR_BTNFACE);
      Frame(dc, box, COLOR_BTNSHADOW);
      if (state.model.Check() != BST_UNCHECKED) {
        RECT mark{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3};
        Fill(dc, mark, state.model.Check() == BST_CHECKED ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
      }
      RECT label{kCheckBoxSide + 4, client.top, client.right, client.bottom};
      Text(dc, window, text, label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      return;
    }
  }
}

void PaintEdit(HWND window, HDC dc, const EditState& state) {
  const RECT client = ClientOf(window);
  const bool enabled = IsWindowEnabled(window);
  Fill(dc, client, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  Frame(dc, client, COLOR_BTNSHADOW);
  // The text comes from the model, not the window. DT_NOPREFIX shows a typed "&" as it is, where a
  // button caption takes it as the underline mark.
  RECT inner{client.left + 2, client.top + 1, client.right - 2, client.bottom - 1};
  Text(dc, window, state.model.Text(), inner, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void PaintCombo(HWND window, HDC dc, const ComboState& state) {
  const RECT client = ClientOf(window);
  Fill(dc, client, IsWindowEnabled(window) ? COLOR_WINDOW : COLOR_BTNFACE);
  Frame(dc, client, COLOR_BTNSHADOW);
  const int button = std::min<int>(16, client.right);
  RECT arrow{client.right - button, client.top, client.right, client.bottom};
  Fill(dc, arrow, COLOR_BTNFACE);
  Frame(dc, arrow, COLOR_BTNSHADOW);
  if (const std::string* selected = state.model.Item(state.model.Selection())) {
    RECT field{client.left + 2, client.top + 1, arrow.left - 1, client.bottom - 1};
    Text(dc, window, *selected, field, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

void PaintTrackbar(HWND window, HDC dc, const TrackbarState& state) {
  const RECT client = ClientOf(window);
  Fill(dc, client, COLOR_BTNFACE);
  const TrackbarModel& model = state.model;
  const int width = client.right - client.left;
  const int middle = (client.top + client.bottom) / 2;
  constexpr int kThumbWidth = 10;
  // Half the thumb plus 2 pixels, so 7: at either end of the track the thumb stays 2 pixels inside
  // the control.
  const int margin = kThumbWidth / 2 + 2;
  RECT channel{client.left + margin, middle - 2, client.right - margin, middle + 2};
  Fill(dc, channel, COLOR_WINDOW);
  Frame(dc, channel, COLOR_BTNSHADOW);
  const int span = model.Max() - model.Min();
  const int track = std::max(0, width - 2 * margin);
  // Scales the position to pixels: width 114 leaves a track of 100, so position 50 of 0 to 100
  // gives offset 50 and x 57. The product is taken in long long because a wide range times the
  // track can exceed int. An empty or reversed range puts the thumb at the left and avoids a
  // division by zero.
  const int offset = span > 0 ? static_cast<int>(static_cast<long long>(model.Position() - model.Min()) * track / span) : 0;
  const int x = client.left + margin + offset;
  RECT thumb{x - kThumbWidth / 2, client.top + 2, x + kThumbWidth / 2, client.bottom - 2};
  Fill(dc, thumb, IsWindowEnabled(window) ? COLOR_BTNHIGHLIGHT : COLOR_BTNFACE);
  Frame(dc, thumb, COLOR_BTNSHADOW);
}

}  // namespace winplat::controls

// The desktop as a host sees it: visible windows and their controls read under the lock, the change counter, painted pixels as PNG.
#include "gdi/objects.h"
#include "gdi/surface.h"
#include "window/window_table.h"

#include <winplat/controls.h>
#include <winplat/desktop.h>
#include <winplat/dialog.h>
#include <winplat/gdi.h>
#include <winplat/resource.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace winplat {

namespace {

struct ChangeState {
  std::atomic<std::uint64_t> count{0};
  // Most processes have no listener: they skip the mutex.
  std::atomic<bool> listening{false};
  std::mutex listener_mutex;
  std::function<void()> listener;
};

// Process singleton.
ChangeState& Changes() {
  static auto* state = new ChangeState();
  return *state;
}

// Pixels to dialog units, rounded to the nearest, by the layer's base units.
LONG UnitsX(LONG pixels) { return (pixels * 4 + kDialogBaseUnitX / 2) / kDialogBaseUnitX; }
LONG UnitsY(LONG pixels) { return (pixels * 8 + kDialogBaseUnitY / 2) / kDialogBaseUnitY; }

RECT ToUnits(const RECT& r) { return RECT{UnitsX(r.left), UnitsY(r.top), UnitsX(r.right), UnitsY(r.bottom)}; }

bool ShownLocked(const Window& window) {
  return window.state == WindowState::Alive && (window.style & WS_VISIBLE) != 0;
}

// A visible top-level window or a visible control of one; null otherwise.
Window* ShownWindowLocked(HWND hwnd) {
  Window* window = FindWindowLocked(hwnd);
  for (Window* w = window; w != nullptr; w = FindWindowLocked(w->parent)) {
    if (!ShownLocked(*w)) return nullptr;
    if (w->parent == nullptr) return window;
  }
  return nullptr;
}

ControlSnapshot ControlOfLocked(const Window& child, const Window& top) {
  ControlSnapshot c;
  c.hwnd = child.hwnd;
  c.id = child.id;
  c.kind = child.mirror.kind;
  c.class_name = child.window_class ? child.window_class->name : std::string();
  c.text = child.text;
  c.pixels = child.rect;
  c.units = ToUnits(child.rect);
  c.visible = (child.style & WS_VISIBLE) != 0;
  c.enabled = (child.style & WS_DISABLED) == 0;
  c.style = child.style;
  c.check = child.mirror.check;
  c.items = child.mirror.items;
  c.selection = child.mirror.selection;
  c.min = child.mirror.min;
  c.max = child.mirror.max;
  c.position = child.mirror.position;
  // The top-level window's own drawing may cover the control's pixels too.
  c.painted = child.painted + top.painted;
  return c;
}

bool IsDialogLocked(const Window& window) {
  return window.window_class != nullptr && window.window_class->name == WC_DIALOGA;
}

// The children of `parent` as controls of `top`, at `offset` in its client
// area. A child dialog (a property sheet's page) is a container, not a
// control: its controls stand in for it while it is shown, and none while
// it is hidden.
void AddControlsLocked(const Window& parent, const Window& top, POINT offset, WindowSnapshot& w) {
  for (HWND child_handle : parent.children) {
    const Window* child = FindWindowLocked(child_handle);
    if (child == nullptr || child->state != WindowState::Alive) continue;
    if (IsDialogLocked(*child)) {
      if (ShownLocked(*child)) {
        AddControlsLocked(*child, top, POINT{offset.x + child->rect.left, offset.y + child->rect.top}, w);
      }
      continue;
    }
    ControlSnapshot c = ControlOfLocked(*child, top);
    c.pixels = RECT{c.pixels.left + offset.x, c.pixels.top + offset.y, c.pixels.right + offset.x,
                    c.pixels.bottom + offset.y};
    c.units = ToUnits(c.pixels);
    w.controls.push_back(std::move(c));
    if (w.default_id == 0 && child->mirror.kind == ControlKind::DefaultButton) w.default_id = child->id;
  }
}

}  // namespace

void NoteDesktopChange() {
  ChangeState& changes = Changes();
  changes.count.fetch_add(1, std::memory_order_relaxed);
  if (!changes.listening.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(changes.listener_mutex);
  if (changes.listener) changes.listener();
}

void NotePainted(HWND hwnd) {
  {
    DispatcherLock lock = LockDispatcher();
    if (Window* window = FindWindowLocked(hwnd)) ++window->painted;
  }
  NoteDesktopChange();
}

void StoreControlMirror(HWND hwnd, ControlMirror mirror) {
  bool changed = false;
  {
    DispatcherLock lock = LockDispatcher();
    Window* window = FindWindowLocked(hwnd);
    if (window == nullptr || window->mirror == mirror) return;
    window->mirror = std::move(mirror);
    changed = true;
  }
  if (changed) NoteDesktopChange();
}

std::uint64_t DesktopChangeCount() { return Changes().count.load(std::memory_order_relaxed); }

void SetDesktopChangeListener(std::function<void()> listener) {
  ChangeState& changes = Changes();
  std::lock_guard<std::mutex> guard(changes.listener_mutex);
  changes.listener = std::move(listener);
  changes.listening.store(static_cast<bool>(changes.listener), std::memory_order_release);
}

std::vector<WindowSnapshot> SnapshotDesktop() {
  std::vector<WindowSnapshot> result;
  DispatcherLock lock = LockDispatcher();
  for (Window* window : AllWindowsLocked()) {
    if (window->parent != nullptr || !ShownLocked(*window)) continue;
    WindowSnapshot w;
    w.hwnd = window->hwnd;
    w.thread_id = window->thread_id;
    w.title = window->text;
    w.class_name = window->window_class ? window->window_class->name : std::string();
    w.dialog = w.class_name == WC_DIALOGA;
    w.enabled = (window->style & WS_DISABLED) == 0;
    w.style = window->style;
    w.pixels = window->rect;
    w.client = SIZE{window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
    w.client_units = SIZE{UnitsX(w.client.cx), UnitsY(w.client.cy)};
    w.painted = window->painted;
    AddControlsLocked(*window, *window, POINT{0, 0}, w);
    result.push_back(std::move(w));
  }
  return result;
}

std::vector<BYTE> DesktopWindowPng(HWND hwnd) {
  RECT area{};
  std::shared_ptr<gdi::Surface> surface;
  {
    DispatcherLock lock = LockDispatcher();
    Window* window = ShownWindowLocked(hwnd);
    if (window == nullptr) return {};
    Window* top = TopLevelOfLocked(*window);
    surface = top->surface;
    if (!surface) return {};
    const POINT origin = ScreenOriginLocked(*window);
    const POINT top_origin = ScreenOriginLocked(*top);
    const LONG x = origin.x - top_origin.x;
    const LONG y = origin.y - top_origin.y;
    area = RECT{x, y, x + (window->rect.right - window->rect.left), y + (window->rect.bottom - window->rect.top)};
  }
  std::vector<std::uint32_t> rgb;
  int width = 0;
  int height = 0;
  {
    // Drawing threads write these pixels under the gdi lock.
    std::lock_guard<std::mutex> pixels(gdi::GdiLock());
    area.left = std::max<LONG>(area.left, 0);
    area.top = std::max<LONG>(area.top, 0);
    area.right = std::min<LONG>(area.right, surface->Width());
    area.bottom = std::min<LONG>(area.bottom, surface->Height());
    width = area.right - area.left;
    height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return {};
    const std::vector<std::uint32_t> all = surface->ToRgb();
    rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (LONG row = area.top; row < area.bottom; ++row) {
      const auto start = all.begin() + static_cast<std::ptrdiff_t>(row) * surface->Width() + area.left;
      rgb.insert(rgb.end(), start, start + width);
    }
  }
  return EncodePng(width, height, rgb);
}

}  // namespace winplat

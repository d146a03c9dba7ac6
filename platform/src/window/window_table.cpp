// Window slots and handles, the internal window API, and the class registry with RegisterClassA and friends.
#include "window/window_table.h"

#include "gdi/surface.h"
#include "msg/queue.h"
#include "sync/thread_state.h"

#include <winplat/base.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace winplat {

namespace {

// Handles: slot + 1 in the low 16 bits, a generation of 1..0x7FFF above, so
// a handle is never null, never a small HWND_* value and never reused for a
// newer window in the same slot until the generation wraps.
constexpr std::uintptr_t kSlotBits = 16;
constexpr std::uintptr_t kSlotMask = (std::uintptr_t{1} << kSlotBits) - 1;
constexpr std::uint32_t kMaxGeneration = 0x7FFF;
constexpr std::size_t kMaxSlots = kSlotMask;  // slot + 1 must fit

// A freed slot stays in the vector with a null window, so the indexes held in handles and in the
// free list keep their meaning.
struct Slot {
  std::uint32_t generation = 1;
  std::unique_ptr<Window> window;
};

struct Tables {
  std::vector<Slot> slots;
  std::vector<std::size_t> free;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM next_atom = 0xC000;
  std::uint64_t next_sequence = 1;
  HWND foreground = nullptr;
};

// Process singleton, guarded by the dispatcher lock.
Tables& TablesLocked() {
  // Allocated once and not deleted, so code that still runs during static destruction at exit
  // finds the tables intact.
  static auto* tables = new Tables();
  return *tables;
}

// Slot 0 in generation 1 becomes 0x00010001, slot 4 in generation 2 becomes 0x00020005.
HWND EncodeHandle(std::size_t slot, std::uint32_t generation) {
  return reinterpret_cast<HWND>((std::uintptr_t{generation} << kSlotBits) | (slot + 1));
}

constexpr std::uint32_t kBlankPixel = 0x00FFFFFFu;

bool NamesEqual(const std::string& a, LPCSTR b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// MAKEINTATOM puts a 16-bit value into the pointer, so the bits above the low 16 are zero. Null
// passes this test too, which is why the callers here check for null before asking.
bool IsAtomName(LPCSTR name) { return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0; }

// Takes the handle apart as plain data, so a null, stale or made-up value gives null. Once slot 4
// is freed in generation 2, handle 0x00020005 no longer matches the slot's generation 3. The
// parent walks below end because a null parent gives null here.
Window* FindWindowLocked(HWND hwnd) {
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  const std::uintptr_t slot_plus_one = value & kSlotMask;
  const std::uintptr_t generation = value >> kSlotBits;
  Tables& tables = TablesLocked();
  if (slot_plus_one == 0 || generation == 0 || generation > kMaxGeneration) return nullptr;
  const std::size_t slot = slot_plus_one - 1;
  if (slot >= tables.slots.size()) return nullptr;
  Slot& entry = tables.slots[slot];
  if (entry.generation != generation || !entry.window) return nullptr;
  return entry.window.get();
}

Window* LookupWindowLocked(HWND hwnd) {
  Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return window;
}

// Takes ownership either way: when the table is full, the record is destroyed with the parameter.
// Just the slot, handle and sequence are set here. The caller has to enter the handle in the
// parent's children and raise the class's window_count, since FreeWindowLocked undoes both.
Window* AllocateWindowLocked(std::unique_ptr<Window> window) {
  Tables& tables = TablesLocked();
  std::size_t slot;
  if (!tables.free.empty()) {
    slot = tables.free.back();
    tables.free.pop_back();
  } else {
    if (tables.slots.size() >= kMaxSlots) return nullptr;
    slot = tables.slots.size();
    // Growing the vector moves the slots, not the records they point to, so Window pointers held
    // under the lock stay valid.
    tables.slots.emplace_back();
  }
  Slot& entry = tables.slots[slot];
  window->hwnd = EncodeHandle(slot, entry.generation);
  window->sequence = tables.next_sequence++;
  entry.window = std::move(window);
  return entry.window.get();
}

void FreeWindowLocked(Window& window, std::vector<std::shared_ptr<void>>& keep) {
  Tables& tables = TablesLocked();
  const HWND hwnd = window.hwnd;
  if (Window* parent = FindWindowLocked(window.parent)) {
    std::erase(parent->children, hwnd);
  }
  if (window.window_class) --window.window_class->window_count;
  if (MessageQueue* queue = FindQueueLocked(window.thread_id)) queue->ForgetWindowLocked(hwnd);
  if (tables.foreground == hwnd) tables.foreground = nullptr;
  if (window.extension) keep.push_back(std::shared_ptr<WindowExtension>(std::move(window.extension)));
  if (window.surface) keep.push_back(std::move(window.surface));
  const std::size_t slot = (reinterpret_cast<std::uintptr_t>(hwnd) & kSlotMask) - 1;
  Slot& entry = tables.slots[slot];
  keep.push_back(std::shared_ptr<Window>(std::move(entry.window)));
  entry.generation = entry.generation == kMaxGeneration ? 1 : entry.generation + 1;
  tables.free.push_back(slot);
  NoteDesktopChange();
}

std::vector<Window*> AllWindowsLocked() {
  std::vector<Window*> result;
  for (Slot& entry : TablesLocked().slots) {
    if (entry.window) result.push_back(entry.window.get());
  }
  // Slots are reused, so their order is not the order of creation.
  std::sort(result.begin(), result.end(), [](const Window* a, const Window* b) { return a->sequence < b->sequence; });
  return result;
}

// A class of the instance itself wins over a global one with the same name, hence two passes
// rather than one combined test. With include_global false the search stays within one instance,
// which is what registering and unregistering need.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance, bool include_global) {
  if (name == nullptr) return nullptr;
  const bool by_atom = IsAtomName(name);
  auto matches = [&](const std::shared_ptr<WindowClass>& c) {
    return by_atom ? c->atom == static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name)) : NamesEqual(c->name, name);
  };
  auto& classes = TablesLocked().classes;
  for (const auto& c : classes) {
    if (c->instance == instance && matches(c)) return c;
  }
  if (include_global) {
    for (const auto& c : classes) {
      if ((c->style & CS_GLOBALCLASS) != 0 && matches(c)) return c;
    }
  }
  return nullptr;
}

HWND& ForegroundWindowLocked() { return TablesLocked().foreground; }

// Child positions are relative to the parent, so the corners are added up to the top: a child at
// (10, 20) in a window at (100, 50) is at (110, 70). No frame offset is added, so a window's
// client area starts at its own corner.
POINT ScreenOriginLocked(const Window& window) {
  POINT origin{window.rect.left, window.rect.top};
  const Window* parent = FindWindowLocked(window.parent);
  while (parent != nullptr) {
    origin.x += parent->rect.left;
    origin.y += parent->rect.top;
    parent = FindWindowLocked(parent->parent);
  }
  return origin;
}

Window* TopLevelOfLocked(Window& window) {
  Window* current = &window;
  while (Window* parent = FindWindowLocked(current->parent)) current = parent;
  return current;
}

std::vector<HWND> ChildWindows(HWND parent) {
  DispatcherLock lock = LockDispatcher();
  const Window* window = FindWindowLocked(parent);
  return window != nullptr ? window->children : std::vector<HWND>{};
}

// With duplicate ids the child created first wins, as `children` is in creation order.
HWND FindChildById(HWND parent, LONG_PTR id) {
  DispatcherLock lock = LockDispatcher();
  const Window* window = FindWindowLocked(parent);
  if (window == nullptr) return nullptr;
  for (HWND child : window->children) {
    const Window* record = FindWindowLocked(child);
    if (record != nullptr && record->id == id) return child;
  }
  return nullptr;
}

std::vector<HWND> TopLevelWindows(DWORD thread_id) {
  DispatcherLock lock = LockDispatcher();
  std::vector<HWND> result;
  for (Window* window : AllWindowsLocked()) {
    if ((window->style & WS_CHILD) == 0 && window->state == WindowState::Alive &&
        (thread_id == 0 || window->thread_id == thread_id)) {
      result.push_back(window->hwnd);
    }
  }
  return result;
}

bool SetWindowExtension(HWND hwnd, std::unique_ptr<WindowExtension> extension) {
  // Declared before the lock and destroyed after the unlock, so the old extension's destructor
  // runs without the lock.
  std::unique_ptr<WindowExtension> previous;
  DispatcherLock lock = LockDispatcher();
  Window* window = LookupWindowLocked(hwnd);
  if (window == nullptr) return false;
  previous = std::move(window->extension);
  window->extension = std::move(extension);
  lock.unlock();
  return true;
}

// The pointer outlives the lock. That works because just the owning thread may replace, destroy or
// use the extension, so no other thread can pull it away.
WindowExtension* GetWindowExtension(HWND hwnd) {
  DispatcherLock lock = LockDispatcher();
  Window* window = FindWindowLocked(hwnd);
  return window != nullptr ? window->extension.get() : nullptr;
}

bool WindowRectInTopLevel(HWND hwnd, RECT& rect, HWND& top_level) {
  DispatcherLock lock = LockDispatcher();
  Window* window = FindWindowLocked(hwnd);
  if (window == nullptr) return false;
  Window* top = TopLevelOfLocked(*window);
  // Both origins are on the screen, so their difference is the offset inside the top-level window.
  // A 30 by 40 child at (10, 20) in a window at (100, 50) gives the rectangle (10, 20, 40, 60);
  // the top-level window itself starts at (0, 0).
  const POINT origin = ScreenOriginLocked(*window);
  const POINT top_origin = ScreenOriginLocked(*top);
  const LONG x = origin.x - top_origin.x;
  const LONG y = origin.y - top_origin.y;
  rect = RECT{x, y, x + (window->rect.right - window->rect.left), y + (window->rect.bottom - window->rect.top)};
  top_level = top->hwnd;
  return true;
}

std::shared_ptr<gdi::Surface> TopLevelSurface(HWND top_level) {
  DispatcherLock lock = LockDispatcher();
  Window* window = FindWindowLocked(top_level);
  if (window == nullptr) return nullptr;
  // A child's handle is accepted too and leads to the surface it shares with its top-level window.
  window = TopLevelOfLocked(*window);
  if (!window->surface) {
    const int width = std::max<LONG>(0, window->rect.right - window->rect.left);
    const int height = std::max<LONG>(0, window->rect.bottom - window->rect.top);
    // A fresh window shows white until something paints it.
    window->surface = std::make_shared<gdi::Surface>(0, 0, gdi::PixelFormat::Color);
    window->surface->Resize(width, height, kBlankPixel);
  }
  return window->surface;
}

std::size_t PostPowerBroadcast(DWORD thread_id, WPARAM event, LPARAM data, const std::shared_ptr<void>& hold) {
  std::size_t count = 0;
  // TopLevelWindows has let go of the lock by the time the loop runs, so a window may vanish
  // before its turn; a post that reports failure is left out of the count.
  for (HWND hwnd : TopLevelWindows(thread_id)) {
    if (PostHeldMessage(hwnd, WM_POWERBROADCAST, event, data, hold)) ++count;
  }
  return count;
}

}  // namespace winplat

using namespace winplat;

extern "C" {

ATOM RegisterClassA(const WNDCLASSA* window_class) {
  // The order matters: null is tested first, then atoms, and the first character is read after
  // both, since an atom is not an address that can be read.
  if (window_class == nullptr || window_class->lpszClassName == nullptr || window_class->lpfnWndProc == nullptr ||
      window_class->cbClsExtra < 0 || window_class->cbWndExtra < 0 || IsAtomName(window_class->lpszClassName) ||
      window_class->lpszClassName[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto record = std::make_shared<WindowClass>();
  record->name = window_class->lpszClassName;
  record->instance = window_class->hInstance;
  record->style = window_class->style;
  record->proc = window_class->lpfnWndProc;
  record->class_extra = window_class->cbClsExtra;
  record->window_extra = window_class->cbWndExtra;
  record->icon = window_class->hIcon;
  record->cursor = window_class->hCursor;
  record->background = window_class->hbrBackground;
  // A menu given as an integer resource is not kept: menu_name stays empty.
  if (window_class->lpszMenuName != nullptr && !IsAtomName(window_class->lpszMenuName)) {
    record->menu_name = window_class->lpszMenuName;
  }
  DispatcherLock lock = LockDispatcher();
  // The check and the insertion happen under one lock, so two threads cannot both register the
  // same name for an instance. Global classes of other instances do not count as duplicates.
  if (FindClassLocked(window_class->lpszClassName, window_class->hInstance, false)) {
    lock.unlock();
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  Tables& tables = TablesLocked();
  record->atom = tables.next_atom;
  // Atoms run from 0xC000 to 0xFFFF and then start over; adding 1 to 0xFFFF would give 0, the
  // failure result of RegisterClassA.
  tables.next_atom = tables.next_atom == 0xFFFF ? 0xC000 : tables.next_atom + 1;
  tables.classes.push_back(record);
  return record->atom;
}

BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
  DispatcherLock lock = LockDispatcher();
  std::shared_ptr<WindowClass> record = FindClassLocked(class_name, instance, false);
  DWORD error = ERROR_SUCCESS;
  if (!record) {
    error = ERROR_CLASS_DOES_NOT_EXIST;
  } else if (record->window_count > 0) {
    error = ERROR_CLASS_HAS_WINDOWS;
  }
  if (error != ERROR_SUCCESS) {
    lock.unlock();
    SetLastError(error);
    return FALSE;
  }
  std::erase(TablesLocked().classes, record);
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR class_name, LPWNDCLASSA window_class) {
  DispatcherLock lock = LockDispatcher();
  std::shared_ptr<WindowClass> record = FindClassLocked(class_name, instance, true);
  // The shared pointer keeps the record alive for the copy below even if another thread
  // unregisters the class now.
  lock.unlock();
  if (!record || window_class == nullptr) {
    SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The name pointer stays valid while the class is registered.
  *window_class = WNDCLASSA{record->style,      record->proc,       record->class_extra, record->window_extra,
                            record->instance,   record->icon,       record->cursor,      record->background,
                            nullptr,            record->name.c_str()};
  return TRUE;
}

int GetClassNameA(HWND window, LPSTR buffer, int size) {
  DispatcherLock lock = LockDispatcher();
  const Window* record = LookupWindowLocked(window);
  if (record == nullptr) return 0;
  if (buffer == nullptr || size <= 0) {
    lock.unlock();
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string& name = record->window_class->name;
  // Longer names are cut without an error: with size 4, "Button" yields "But" and the result 3.
  // Size 1 gives an empty string and 0.
  const std::size_t count = std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, name.data(), count);
  buffer[count] = '\0';
  return static_cast<int>(count);
}

}  // extern "C"

// Menus: the menu table, items and their states, menus from resources, and popup tracking.
#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/menu.h>
#include <winplat/msg.h>
#include <winplat/resource.h>
#include <winplat/window.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winplat {
namespace {

// Keeps menus in one process-wide table and implements the menu calls on top of it. An HMENU is an
// encoded table slot, resolved anew by each call through FindLocked, and menus refer to parents
// and submenus by handle rather than by pointer. One non-recursive mutex guards everything: the
// exported calls take it, while Find, FindItem and the helpers named Locked expect it held and
// would deadlock if they took it again. Resource menus are built recursively from parsed items.
// Popup tracking copies the items out, lets the host run unlocked, then checks the choice against
// the table again.
constexpr UINT kNoItem = static_cast<UINT>(-1);
// The state bits AppendLocked keeps from a caller's flags; other bits, such as MF_BYPOSITION, are
// not stored.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;

struct MenuData;

struct Item {
  UINT flags = 0;  // MF_POPUP, MF_SEPARATOR and state bits
  // Stays 0 for separators and popups, which have no command id.
  UINT id = 0;
  std::string text;
  // Set for popup items alone. The submenu belongs to the menu holding this item and is destroyed
  // with it.
  HMENU submenu = nullptr;
};

struct MenuData {
  std::vector<Item> items;
  // Null while the menu hangs in no other menu; AppendLocked sets it and DestroyMenu uses it to
  // detach the item from the parent.
  HMENU parent = nullptr;
  // An index into items, or -1 for no default. Appending leaves it valid, but removing items
  // shifts positions, so DestroyMenu resets it in the parent.
  int default_position = -1;
};

// Handles are (generation, slot) pairs, never addresses, so a stale HMENU
// cannot reach a newer menu.
class MenuTable {
 public:
  static MenuTable& Instance() {
    static MenuTable table;
    return table;
  }
  std::mutex& Mutex() { return m_mutex; }

  HMENU InsertLocked() {
    std::size_t slot;
    if (!m_free.empty()) {
      slot = m_free.back();
      m_free.pop_back();
    } else {
      slot = m_slots.size();
      m_slots.emplace_back();
    }
    Slot& s = m_slots[slot];
    // Raised on each use of the slot, which is what makes handles to its former menu stop
    // matching.
    ++s.generation;
    s.menu = std::make_unique<MenuData>();
    ++m_count;
    return Encode(slot, s.generation);
  }

  MenuData* FindLocked(HMENU handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::size_t slot = (value >> 16) & 0xFFFFFF;
    const std::uint32_t generation = static_cast<std::uint32_t>(value & 0xFFFF);
    // The tag turns away null and foreign values before the slot is used as an index. Callers rely
    // on that: looking up the null parent of a top-level menu simply finds nothing.
    if ((value >> 40) != kTag || slot >= m_slots.size()) return nullptr;
    Slot& s = m_slots[slot];
    if (!s.menu || (s.generation & 0xFFFF) != generation) return nullptr;
    return s.menu.get();
  }

  // Does not check the handle, so the caller must have found it just before; a second erase would
  // put the slot on the free list twice. The generation stays as it is until the slot is used
  // again.
  void EraseLocked(HMENU handle) {
    const std::size_t slot = (reinterpret_cast<std::uintptr_t>(handle) >> 16) & 0xFFFFFF;
    m_slots[slot].menu.reset();
    m_free.push_back(slot);
    --m_count;
  }

  std::size_t CountLocked() const { return m_count; }

 private:
  static constexpr std::uintptr_t kTag = 0x4D;
  struct Slot {
    std::uint32_t generation = 0;
    // The menu has its own allocation, so a MenuData pointer survives growth of m_slots and ends
    // with EraseLocked.
    std::unique_ptr<MenuData> menu;
  };
  static HMENU Encode(std::size_t slot, std::uint32_t generation) {
    // Slot 2 in generation 3 becomes 0x4D0000020003: the tag from bit 40, the slot in the 24 bits
    // below it and the generation in the low 16. The shift needs a 64-bit uintptr_t, and
    // FindLocked must take the value apart the same way.
    const std::uintptr_t value = (kTag << 40) | (static_cast<std::uintptr_t>(slot) << 16) | (generation & 0xFFFF);
    return reinterpret_cast<HMENU>(value);
  }

  std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::vector<std::size_t> m_free;
  std::size_t m_count = 0;
};

using Lock = std::lock_guard<std::mutex>;

// FindLocked for handles that come from a caller: a miss also sets the last error. Internal
// lookups where a miss is normal use FindLocked directly.
MenuData* Find(HMENU handle) {
  MenuData* menu = MenuTable::Instance().FindLocked(handle);
  if (!menu) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return menu;
}

void DestroyLocked(HMENU handle) {
  MenuTable& table = MenuTable::Instance();
  MenuData* menu = table.FindLocked(handle);
  if (!menu) return;
  // The submenu handles are collected first because erasing the menu frees its items. The parent's
  // item is not touched here; DestroyMenu removes it beforehand.
  std::vector<HMENU> children;
  for (const Item& item : menu->items) {
    if (item.submenu) children.push_back(item.submenu);
  }
  table.EraseLocked(handle);
  for (HMENU child : children) DestroyLocked(child);
}

// The item `which` names: a position in `menu`, or a command id searched in
// the menu and its submenus depth first.
Item* FindItem(MenuData* menu, UINT which, UINT flags, MenuData** holder = nullptr, int* position = nullptr) {
  // MF_BYCOMMAND is 0, so a search by command is simply the absence of this bit. Positions count
  // in this menu alone and do not reach into submenus.
  if (flags & MF_BYPOSITION) {
    if (which >= menu->items.size()) return nullptr;
    if (holder) *holder = menu;
    if (position) *position = static_cast<int>(which);
    return &menu->items[which];
  }
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    Item& item = menu->items[i];
    if (item.submenu) {
      if (MenuData* sub = MenuTable::Instance().FindLocked(item.submenu)) {
        if (Item* found = FindItem(sub, which, flags, holder, position)) return found;
      }
      // A popup item itself does not match a command id; just the entries inside it can.
      continue;
    }
    if (!(item.flags & MF_SEPARATOR) && item.id == which) {
      // The holder is the menu that directly contains the item, possibly a submenu of the one the
      // search began in, and the position counts within that holder.
      if (holder) *holder = menu;
      if (position) *position = static_cast<int>(i);
      return &item;
    }
  }
  return nullptr;
}

bool AppendLocked(HMENU handle, MenuData* menu, UINT flags, UINT_PTR id, const std::string& text) {
  Item item;
  item.flags = flags & (kStateBits | MF_POPUP | MF_SEPARATOR);
  if (flags & MF_POPUP) {
    // For a popup the id argument carries the submenu's handle.
    HMENU sub = reinterpret_cast<HMENU>(id);
    MenuData* child = MenuTable::Instance().FindLocked(sub);
    if (!child) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return false;
    }
    // A submenu hangs in one place only, because its parent field can name just one menu and
    // destroying that parent destroys it too. The checks come before any change, so a refusal
    // leaves both menus as they were.
    if (sub == handle || child->parent) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    child->parent = handle;
    item.submenu = sub;
  } else if (!(flags & MF_SEPARATOR)) {
    item.id = static_cast<UINT>(id);
  }
  if (!(flags & MF_SEPARATOR)) item.text = text;
  menu->items.push_back(std::move(item));
  return true;
}

bool BuildLocked(HMENU handle, const std::vector<MenuItem>& items, int depth) {
  MenuData* menu = MenuTable::Instance().FindLocked(handle);
  for (const MenuItem& source : items) {
    // Of the template's flags just grayed and checked are carried over.
    const UINT state = source.flags & (MF_GRAYED | MF_CHECKED);
    switch (source.kind) {
      case MenuItemKind::Separator:
        AppendLocked(handle, menu, MF_SEPARATOR, 0, "");
        break;
      case MenuItemKind::Command:
        AppendLocked(handle, menu, MF_STRING | state, source.id, source.text);
        break;
      case MenuItemKind::Popup: {
        // The top menu is built at depth 1, so popups nest until a menu sits at kMaxMenuDepth; one
        // level more fails the whole load.
        if (depth >= kMaxMenuDepth) return false;
        HMENU sub = MenuTable::Instance().InsertLocked();
        menu = MenuTable::Instance().FindLocked(handle);  // the table may have moved
        if (!BuildLocked(sub, source.items, depth + 1)) {
          // The submenu is not attached yet, so destroying the top menu would miss it. Popups
          // attached earlier are released with their parent by LoadMenuA.
          DestroyLocked(sub);
          return false;
        }
        AppendLocked(handle, menu, MF_POPUP | state, reinterpret_cast<UINT_PTR>(sub), source.text);
        break;
      }
    }
  }
  return true;
}

}  // namespace

// Submenus have slots of their own and count as well, so a loaded menu with two popups adds three.
std::size_t LiveMenuCount() {
  MenuTable& table = MenuTable::Instance();
  Lock lock(table.Mutex());
  return table.CountLocked();
}

}  // namespace winplat

using winplat::Lock;
using winplat::MenuTable;

extern "C" {

HMENU CreatePopupMenu() {
  Lock lock(MenuTable::Instance().Mutex());
  return MenuTable::Instance().InsertLocked();
}

// The table does not tell menu bars from popups, so both calls make the same empty menu.
HMENU CreateMenu() { return CreatePopupMenu(); }

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  HRSRC found = FindResourceA(instance, name, RT_MENU);
  if (!found) return nullptr;
  HGLOBAL loaded = LoadResource(instance, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return nullptr;
  // Parsed before the resource is released and before the lock is taken, so the mutex covers just
  // the building.
  auto parsed = winplat::ParseMenuTemplate(data, SizeofResource(instance, found));
  FreeResource(loaded);
  if (!parsed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Lock lock(MenuTable::Instance().Mutex());
  HMENU menu = MenuTable::Instance().InsertLocked();
  if (!winplat::BuildLocked(menu, parsed->items, 1)) {
    // Gives back the partly built menu together with the popups already attached to it.
    winplat::DestroyLocked(menu);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return menu;
}

BOOL DestroyMenu(HMENU menu) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  if (!data) return FALSE;
  // A submenu is first taken out of its parent, which would otherwise keep an item with a dead
  // handle.
  if (winplat::MenuData* parent = MenuTable::Instance().FindLocked(data->parent)) {
    auto& items = parent->items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [menu](const winplat::Item& item) { return item.submenu == menu; }),
                items.end());
    parent->default_position = -1;
  }
  winplat::DestroyLocked(menu);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  // A position out of range gives null without setting an error here, and so does an item that is
  // not a popup.
  if (!data || position < 0 || static_cast<std::size_t>(position) >= data->items.size()) return nullptr;
  return data->items[static_cast<std::size_t>(position)].submenu;
}

int GetMenuItemCount(HMENU menu) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  return data ? static_cast<int>(data->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  if (!data || position < 0 || static_cast<std::size_t>(position) >= data->items.size()) return winplat::kNoItem;
  const winplat::Item& item = data->items[static_cast<std::size_t>(position)];
  // Popups and separators answer like a bad position, since they have no command id.
  if (item.submenu || (item.flags & MF_SEPARATOR)) return winplat::kNoItem;
  return item.id;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  if (!data) return FALSE;
  return winplat::AppendLocked(menu, data, flags, id, text ? text : "") ? TRUE : FALSE;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  winplat::Item* found = data ? winplat::FindItem(data, item, flags) : nullptr;
  if (!found) return winplat::kNoItem;
  const UINT previous = found->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so passing neither enables the item. The former bits are
  // returned, and 0 then means it was enabled, as distinct from kNoItem for an item not found.
  found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  winplat::Item* found = data ? winplat::FindItem(data, item, flags) : nullptr;
  if (!found) return winplat::kNoItem;
  const UINT previous = found->flags & MF_CHECKED;
  // Without MF_CHECKED in flags the mark is removed; the other state bits stay.
  found->flags = (found->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  winplat::MenuData* holder = nullptr;
  int position = -1;
  winplat::Item* found = data ? winplat::FindItem(data, item, flags, &holder, &position) : nullptr;
  if (!found) return winplat::kNoItem;
  UINT state = found->flags;
  // The default is recorded in the menu rather than in the item, so it must be compared in the
  // holder: a command search may have ended in a submenu, where the position means something else.
  if (holder->default_position == position) state |= MF_DEFAULT;
  return state;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  winplat::Item* found = data ? winplat::FindItem(data, item, flags) : nullptr;
  if (!found) return 0;
  // A null buffer asks for the length, without the terminator.
  if (!buffer) return static_cast<int>(found->text.size());
  if (size <= 0) return 0;
  // One byte is kept for the terminator: "Open" with size 4 is stored as "Ope" and 3 is returned.
  const std::size_t n = std::min(found->text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, found->text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT by_position) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  if (!data) return FALSE;
  // The no-item value clears the default and must be handled before the lookup, which would treat
  // it as an ordinary id or position.
  if (item == winplat::kNoItem) {
    data->default_position = -1;
    return TRUE;
  }
  int position = -1;
  if (by_position) {
    if (item < data->items.size()) position = static_cast<int>(item);
  } else {
    // A default must lie in this very menu, as it is stored as a position here, so submenus are
    // not searched as FindItem would do.
    for (std::size_t i = 0; i < data->items.size(); ++i) {
      const winplat::Item& it = data->items[i];
      if (!it.submenu && !(it.flags & MF_SEPARATOR) && it.id == item) {
        position = static_cast<int>(i);
        break;
      }
    }
  }
  if (position < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  data->default_position = position;
  return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT by_position, UINT /*flags*/) {
  Lock lock(MenuTable::Instance().Mutex());
  winplat::MenuData* data = winplat::Find(menu);
  if (!data || data->default_position < 0) return winplat::kNoItem;
  if (by_position) return static_cast<UINT>(data->default_position);
  const winplat::Item& item = data->items[static_cast<std::size_t>(data->default_position)];
  // A popup may be the default by position but has no id to report.
  return item.submenu ? winplat::kNoItem : item.id;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int /*reserved*/, HWND owner, const RECT* /*rect*/) {
  winplat::PopupMenuRequest request{menu, flags, x, y, owner, {}};
  {
    Lock lock(MenuTable::Instance().Mutex());
    winplat::MenuData* data = winplat::Find(menu);
    if (!data) return FALSE;
    // The host gets copies of texts and states, so it needs no access to the table while the popup
    // is open.
    for (std::size_t i = 0; i < data->items.size(); ++i) {
      const winplat::Item& item = data->items[i];
      UINT state = item.flags & (winplat::kStateBits | MF_POPUP | MF_SEPARATOR);
      if (data->default_position == static_cast<int>(i)) state |= MF_DEFAULT;
      request.items.push_back({item.submenu ? 0u : item.id, item.text, state});
    }
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The host runs without the table's lock: it may call back into menus.
  UINT choice = winplat::GetHost()->TrackPopupMenu(request);
  if (choice != 0) {
    Lock lock(MenuTable::Instance().Mutex());
    // The menu may have been changed or destroyed while the host ran, so the handle is looked up
    // again. A choice that is gone or now disabled counts as nothing chosen.
    winplat::MenuData* data = MenuTable::Instance().FindLocked(menu);
    winplat::Item* found = data ? winplat::FindItem(data, choice, MF_BYCOMMAND) : nullptr;
    if (!found || (found->flags & (MF_GRAYED | MF_DISABLED))) choice = 0;
  }
  // With TPM_RETURNCMD the id itself is the result and no message is posted; 0 means no choice.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(choice);
  if (choice == 0) return FALSE;
  // Masking leaves the high word 0, which marks a WM_COMMAND as coming from a menu. It is posted,
  // so the owner handles it after this call has returned.
  PostMessageA(owner, WM_COMMAND, static_cast<WPARAM>(choice & 0xFFFF), 0);
  return TRUE;
}

}  // extern "C"

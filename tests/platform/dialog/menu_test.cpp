// Menus: loading from resources, item states, the default item, handles, and popups tracked through the host.
#include "dialog_test_support.h"

#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/menu.h>

#include <gtest/gtest.h>

#include <memory>

using namespace dialog_test;

namespace {

// Checks menus as data first and then as popups a user picks from. The plain tests load or build
// menus, read items by position or by command id, and verify that states, the default item,
// submenu ownership and stale handles behave. The fixture below adds an owner window and a
// recording host that plays the user: choices are queued in advance, TrackPopupMenu takes them
// from the host, and the test reads both the messages posted to the owner and what the host was
// shown. The constant is the all-ones value the menu calls return when there is no such item or
// id.
constexpr UINT kNone = static_cast<UINT>(-1);

// The flags decide whether item is a position or a command id. The buffer starts zeroed, so an
// item that is not found gives an empty string.
std::string MenuText(HMENU menu, UINT item, UINT flags) {
  char buffer[64] = {};
  GetMenuStringA(menu, item, buffer, sizeof(buffer), flags);
  return buffer;
}

TEST(MenuTest, LoadMenuBuildsPopupsWithTheirItemsAndStates) {
  // Live menus are counted relative to this value, so menus that already exist do not disturb the
  // check for leaks.
  const std::size_t before = winplat::LiveMenuCount();
  HMENU menu = LoadMenuA(Program(), MAKEINTRESOURCEA(101));
  ASSERT_NE(menu, nullptr) << GetLastError();
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(MenuText(menu, 0, MF_BYPOSITION), "&Receiver");
  ASSERT_EQ(GetMenuItemCount(popup), 4);
  EXPECT_EQ(GetMenuItemID(popup, 0), 40001u);
  EXPECT_EQ(MenuText(popup, 40001, MF_BYCOMMAND), "&Receiver Status");
  EXPECT_EQ(GetMenuItemID(popup, 1), kNone) << "separator";
  // A separator has no command id to search for, so it has to be addressed by position.
  EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(GetMenuState(popup, 40002, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(GetMenuItemID(popup, 3), kNone) << "submenu";
  EXPECT_EQ(GetSubMenu(popup, 0), nullptr) << "a command item has no submenu";
  EXPECT_EQ(GetSubMenu(popup, 9), nullptr);
  // Commands are found by id through nested popups.
  EXPECT_EQ(MenuText(menu, 40003, MF_BYCOMMAND), "Deep");
  // Three menus came from one load: the bar, its popup and the submenu at position 3 of that
  // popup.
  EXPECT_EQ(winplat::LiveMenuCount(), before + 3);

  EXPECT_EQ(LoadMenuA(Program(), MAKEINTRESOURCEA(102)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  ASSERT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(winplat::LiveMenuCount(), before) << "submenus go with their menu";
  SetLastError(0);
  // The popup was never destroyed by itself; its handle became invalid when the bar was destroyed.
  EXPECT_EQ(GetMenuItemCount(popup), -1) << "a submenu's handle dies with its parent";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
}

TEST(MenuTest, ItemStatesDefaultItemAndBadHandles) {
  HMENU menu = CreatePopupMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(AppendMenuA(menu, MF_STRING, 10, "Ten"));
  ASSERT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuA(menu, MF_STRING | MF_CHECKED, 11, "Eleven"));

  // These calls return the state before the change. The item was enabled, and the next call, which
  // reaches the same item by position 0, reports the gray set here.
  EXPECT_EQ(EnableMenuItem(menu, 10, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(menu, 0, MF_BYPOSITION | MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(menu, 99, MF_BYCOMMAND | MF_GRAYED), kNone);
  EXPECT_EQ(CheckMenuItem(menu, 11, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(menu, 11, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  // The menu has three items, so position 5 does not exist.
  EXPECT_EQ(CheckMenuItem(menu, 5, MF_BYPOSITION), kNone);

  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), kNone);
  // Set by position 0 and read back below as id 10; the flag in both calls chooses between
  // position and id.
  ASSERT_TRUE(SetMenuDefaultItem(menu, 0, TRUE));
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 10u);
  EXPECT_EQ(GetMenuState(menu, 10, MF_BYCOMMAND) & MF_DEFAULT, MF_DEFAULT);
  EXPECT_FALSE(SetMenuDefaultItem(menu, 99, FALSE));
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u) << "a refused default leaves the old one";
  // Passing the "none" value removes the default item and counts as success, unlike an unknown id.
  ASSERT_TRUE(SetMenuDefaultItem(menu, kNone, FALSE));
  EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), kNone);

  // A popup can be put into one menu only, and not into itself.
  HMENU sub = CreatePopupMenu();
  // Accepting this would make the menu its own submenu, and walking or destroying it would not
  // end.
  EXPECT_FALSE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), "self"));
  EXPECT_TRUE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "sub"));
  EXPECT_FALSE(AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "again"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Destroying the submenu takes its entry out of the parent, which returns to "Ten", the
  // separator and "Eleven".
  ASSERT_TRUE(DestroyMenu(sub));
  EXPECT_EQ(GetMenuItemCount(menu), 3) << "a destroyed submenu leaves its parent";

  ASSERT_TRUE(DestroyMenu(menu));
  HMENU stale = menu;
  // Made right after the destruction so that it can take over the freed slot. The stale handle
  // must still be refused and must not reach the new menu.
  HMENU reused = CreatePopupMenu();
  const HMENU bogus[] = {stale, nullptr, reinterpret_cast<HMENU>(0x1234)};
  for (HMENU bad : bogus) {
    // Reset for each handle, so an error left by the previous round cannot satisfy the checks.
    SetLastError(0);
    EXPECT_FALSE(DestroyMenu(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    EXPECT_FALSE(AppendMenuA(bad, MF_STRING, 1, "x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    EXPECT_FALSE(SetMenuDefaultItem(bad, 0, TRUE));
    EXPECT_FALSE(TrackPopupMenu(bad, TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  }
  EXPECT_EQ(GetMenuItemCount(reused), 0) << "the new menu in the old slot is not reached by the stale handle";
  DestroyMenu(reused);
}

// Gives each test an owner window, the loaded menu and a host that answers in the user's place.
class TrackPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = Program();
    wc.lpszClassName = "MenuOwner";
    // The result is not looked at here; without the class, creating the owner window would fail
    // and the assertion below would stop the test.
    RegisterClassA(&wc);
    m_owner = CreateWindowExA(0, "MenuOwner", "", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr, Program(),
                              nullptr);
    ASSERT_NE(m_owner, nullptr);
    m_menu = LoadMenuA(Program(), MAKEINTRESOURCEA(101));
    m_popup = GetSubMenu(m_menu, 0);
    ASSERT_NE(m_popup, nullptr);
  }
  void TearDown() override {
    // This also destroys m_popup, which belongs to the loaded menu and must not be destroyed
    // separately.
    DestroyMenu(m_menu);
    DestroyWindow(m_owner);
  }
  // Takes the owner's waiting messages off the queue without dispatching them. Each call therefore
  // returns just what was posted since the last one.
  std::vector<MSG> Posted() {
    std::vector<MSG> out;
    MSG msg{};
    while (PeekMessageA(&msg, m_owner, 0, 0, PM_REMOVE)) out.push_back(msg);
    return out;
  }
  // The order of these two members matters: the host must exist before the scope is built from it,
  // and destruction runs the other way round.
  std::shared_ptr<winplat::RecordingHost> m_host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost m_scoped{m_host};
  HWND m_owner = nullptr;
  HMENU m_menu = nullptr;
  HMENU m_popup = nullptr;
};

TEST_F(TrackPopupTest, ChoiceIsReturnedOrPostedAsCommand) {
  // One answer for each of the five valid calls below, in order: a choice to return, a choice to
  // post, a dismissal, a grayed item and an id the menu does not contain.
  m_host->ChooseMenuItems({40001, 40001, 0, 40002, 12345});
  SetMenuDefaultItem(m_popup, 0, TRUE);

  EXPECT_EQ(TrackPopupMenu(m_popup, TPM_RETURNCMD | TPM_LEFTBUTTON, 30, 40, 0, m_owner, nullptr), 40001);
  EXPECT_TRUE(Posted().empty()) << "TPM_RETURNCMD posts nothing";

  // Without TPM_RETURNCMD the result only says whether something was chosen; the id travels in the
  // posted WM_COMMAND.
  EXPECT_TRUE(TrackPopupMenu(m_popup, TPM_LEFTBUTTON, 30, 40, 0, m_owner, nullptr));
  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, WM_COMMAND);
  EXPECT_EQ(LOWORD(posted[0].wParam), 40001);

  // Dismissed, a grayed item, and an id that is not in the menu: no choice.
  EXPECT_FALSE(TrackPopupMenu(m_popup, TPM_LEFTBUTTON, 0, 0, 0, m_owner, nullptr));
  EXPECT_FALSE(TrackPopupMenu(m_popup, TPM_LEFTBUTTON, 0, 0, 0, m_owner, nullptr));
  EXPECT_EQ(TrackPopupMenu(m_popup, TPM_RETURNCMD, 0, 0, 0, m_owner, nullptr), 0);
  EXPECT_TRUE(Posted().empty());

  const auto calls = m_host->MenuCalls();
  // The host was asked all five times, including the calls whose answer was then rejected.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].x, 30);
  EXPECT_EQ(calls[0].y, 40);
  EXPECT_EQ(calls[0].owner, m_owner);
  ASSERT_EQ(calls[0].items.size(), 4u);
  EXPECT_EQ(calls[0].items[0].id, 40001u);
  EXPECT_EQ(calls[0].items[0].text, "&Receiver Status");
  EXPECT_EQ(calls[0].items[0].flags & MF_DEFAULT, MF_DEFAULT) << "the host sees the bold item";
  EXPECT_EQ(calls[0].items[1].flags & MF_SEPARATOR, MF_SEPARATOR);
  EXPECT_EQ(calls[0].items[2].flags & MF_GRAYED, MF_GRAYED);

  SetLastError(0);
  // The owner is checked before the menu is shown, so this call uses up no queued answer and the
  // host's count stays at five.
  EXPECT_FALSE(TrackPopupMenu(m_popup, TPM_RETURNCMD, 0, 0, 0, reinterpret_cast<HWND>(0x999), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(m_host->MenuCalls().size(), 5u) << "a bad owner never reaches the host";
}

}  // namespace

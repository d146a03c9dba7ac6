// Tests of resource lookup per module, LoadStringA, and the dialog and menu layouts.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/module.h>
#include <winplat/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Style bits combined in the control table of DialogTemplateAsCompiled. They are spelled out as
// numbers so that the test compares against fixed values.
constexpr DWORD kWsChild = 0x40000000u;
constexpr DWORD kWsVisible = 0x10000000u;
constexpr DWORD kWsDisabled = 0x08000000u;
constexpr DWORD kWsTabstop = 0x00010000u;

// Builds the result from the returned length, not from the terminator. A failed load returns 0 and
// so looks the same as an empty string; tests that must tell them apart call LoadStringA
// themselves. Text longer than 255 characters would come back cut.
std::string String(HINSTANCE module, UINT id) {
  char buffer[256];
  const int n = LoadStringA(module, id, buffer, sizeof(buffer));
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The ids sit on bundle edges. With 16 strings to a bundle, 0 and 7 are in bundle 1, 16 is the
// first slot of bundle 2, 31 its last, and 40 is slot 8 of bundle 3. A null module and the handle
// from GetModuleHandleA(nullptr) both mean the program.
TEST(LoadString, FindsEachStringOfEachBundle) {
  EXPECT_EQ(String(nullptr, 0), "program");
  EXPECT_EQ(String(GetModuleHandleA(nullptr), 7), "program seven");
  EXPECT_EQ(String(nullptr, 16), "first of the second bundle");
  EXPECT_EQ(String(nullptr, 31), "last of the second bundle");
  EXPECT_EQ(String(nullptr, 40), "Collecting Packets\nPlease wait");
}

// The size passed in counts the terminator, the returned length does not. "program" has 7
// characters, so size 8 returns 7, size 7 returns 6, and size 1 leaves room for the terminator
// alone and returns 0.
TEST(LoadString, TruncatesAndCountsLikeTheOriginal) {
  const struct {
    int size;
    int result;
    const char* text;
  } cases[] = {
      {8, 7, "program"},  // exactly fits with its terminator
      {7, 6, "progra"},   // one short: cut, still terminated
      {2, 1, "p"},
      {1, 0, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // Filled with a non-zero byte so that a missing terminator shows up as extra characters in the
    // comparison.
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(LoadStringA(nullptr, 0, buffer, c.size), c.result) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
  }
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // Cleared first, so the code read afterwards must come from this call and not from an earlier
  // one.
  SetLastError(0);
  EXPECT_EQ(LoadStringA(nullptr, 0, buffer, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(buffer[0], 'x');  // a zero-sized buffer is not written
  EXPECT_EQ(LoadStringA(nullptr, 0, nullptr, 10), 0);
}

// Strings that do not exist give one and the same error, whether their bundle is there with an
// empty slot (1 and 17), the bundle itself is absent (500 would be in bundle 32), or the id does
// not fit in 16 bits (70000).
TEST(LoadString, MissingStrings) {
  const struct {
    UINT id;
    DWORD error;
  } cases[] = {
      {1, ERROR_RESOURCE_NAME_NOT_FOUND},    // bundle present, string absent
      {17, ERROR_RESOURCE_NAME_NOT_FOUND},
      {500, ERROR_RESOURCE_NAME_NOT_FOUND},  // no such bundle, but strings exist
      {70000, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Preset text proves that a failed lookup still writes an empty string, unlike the call with a
    // zero size, which leaves the buffer alone.
    char buffer[16] = "unchanged";
    SetLastError(0);
    EXPECT_EQ(LoadStringA(nullptr, c.id, buffer, sizeof(buffer)), 0) << c.id;
    EXPECT_EQ(GetLastError(), c.error) << c.id;
    EXPECT_STREQ(buffer, "") << c.id;
  }
}

// Program and library both define string 7, and each handle must give its own text. The second
// half checks that handles to the library's resources stop working once it is unloaded.
TEST(Resources, EachModuleSeesItsOwn) {
  HMODULE library = LoadLibraryA("winplat_test_module.dll");
  ASSERT_NE(library, nullptr) << GetLastError();
  EXPECT_EQ(String(library, 0), "testmodule");
  EXPECT_EQ(String(library, 7), "library seven");
  // Loading the library must not change what the program finds under the same id.
  EXPECT_EQ(String(nullptr, 7), "program seven");
  // The library has no dialogs; the program's dialog is not reachable through it.
  SetLastError(0);
  // The error is about the type, not the name, because the library has no dialog at all. Id 121
  // does exist in the program, so a fallback to the program would be caught here.
  EXPECT_EQ(FindResourceA(library, MAKEINTRESOURCEA(121), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  // This handle is kept past FreeLibrary below, to be tried again when it is stale.
  HRSRC menu = FindResourceA(library, MAKEINTRESOURCEA(5), RT_MENU);
  ASSERT_NE(menu, nullptr);
  auto parsed = winplat::ParseMenuTemplate(LockResource(LoadResource(library, menu)), SizeofResource(library, menu));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->items.size(), 1u);
  EXPECT_EQ(parsed->items[0].text, "&Library");
  // FreeResource returns FALSE for success, so this is not a failure check.
  EXPECT_TRUE(FreeResource(LoadResource(library, menu)) == FALSE);
  EXPECT_TRUE(FreeLibrary(library));

  // Unloaded: the handle is stale and its resources are gone.
  SetLastError(0);
  EXPECT_EQ(FindResourceA(library, MAKEINTRESOURCEA(5), RT_MENU), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  // The null module is valid here; it is the resource handle that has gone stale. It must be
  // recognised and refused, not followed into unloaded memory.
  EXPECT_EQ(LoadResource(nullptr, menu), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SizeofResource(nullptr, menu), 0u);
}

// An error of 0 marks a resource that must be found. Ids are separate for each type: 101 is a menu
// and an icon group but not a dialog, so that lookup fails by name. A type the program has nothing
// of fails by type instead.
TEST(Resources, MissingTypesAndIds) {
  const struct {
    WORD id;
    LPCSTR type;
    DWORD error;
  } cases[] = {
      {121, RT_DIALOG, 0},
      {122, RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
      {101, RT_MENU, 0},
      {111, RT_BITMAP, 0},
      {101, RT_GROUP_ICON, 0},
      {1, RT_STRING, 0},  // bundle of strings 0..15
      {101, RT_DIALOG, ERROR_RESOURCE_NAME_NOT_FOUND},
      {1, MAKEINTRESOURCEA(23), ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(c.id), c.type);
    if (c.error == 0) {
      EXPECT_NE(r, nullptr) << c.id;
      // Finding the handle is not enough; it must also lead to a size and to bytes.
      EXPECT_GT(SizeofResource(nullptr, r), 0u);
      EXPECT_NE(LockResource(LoadResource(nullptr, r)), nullptr);
    } else {
      EXPECT_EQ(r, nullptr) << c.id;
      EXPECT_EQ(GetLastError(), c.error) << c.id;
    }
  }
  SetLastError(0);
  // A lookup by text name rather than by number. Dialogs exist, so the missing part is the name.
  EXPECT_EQ(FindResourceA(nullptr, "NAMED", RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(Resources, DialogTemplateAsCompiled) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(121), RT_DIALOG);
  ASSERT_NE(r, nullptr);
  auto dialog = winplat::ParseDialogTemplate(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->caption, "Simulator Control");
  EXPECT_EQ(dialog->font_size, 8);
  EXPECT_EQ(dialog->font_name, "MS Sans Serif");
  // Compared as a whole, so a stray extra bit fails as well as a missing one.
  EXPECT_EQ(dialog->style, 0x80000000u | 0x00C00000u | 0x00080000u | 0x80u);
  EXPECT_EQ(dialog->cx, 187);
  EXPECT_EQ(dialog->cy, 95);
  // Fatal, because the loop below indexes the controls by the length of the expected table.
  ASSERT_EQ(dialog->controls.size(), 10u);

  // Rows are matched by position, not by id, since two controls share the id -1. That id must also
  // come back as -1 and not as 65535. A control shows either a text or a resource: where resource
  // is non-zero, the text is empty.
  const struct {
    int id;
    const char* cls;
    const char* text;
    WORD resource;
    DWORD style;
    short x, y, cx, cy;
  } expected[] = {
      {1028, "BUTTON", "Run", 0, kWsChild | kWsVisible | 0x1 | kWsTabstop, 130, 7, 50, 14},
      {1029, "BUTTON", "Stop", 0, kWsChild | kWsVisible | kWsDisabled, 130, 24, 50, 14},
      {-1, "STATIC", "Total Packets:", 0, kWsChild | kWsVisible, 7, 10, 52, 8},
      {1034, "msctls_trackbar32", "", 0, kWsChild | kWsVisible | 0x18, 7, 40, 173, 15},
      {1047, "EDIT", "", 0, kWsChild | kWsVisible | 0x2000 | 0x00800000u, 8, 68, 40, 14},
      {1050, "COMBOBOX", "", 0, kWsChild | 0x3, 8, 84, 60, 40},
      {1051, "BUTTON", "Check", 0, kWsChild | kWsVisible | 0x3, 70, 84, 40, 10},
      {-1, "BUTTON", "Group", 0, kWsChild | kWsVisible | 0x7, 1, 1, 180, 90},
      {1025, "STATIC", "", 101, kWsChild | kWsVisible | 0x3, 132, 23, 18, 20},
      {1014, "STATIC", "", 111, kWsChild | kWsVisible | 0xE, 14, 60, 11, 11},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& c = dialog->controls[i];
    const auto& e = expected[i];
    EXPECT_EQ(c.id, e.id) << i;
    EXPECT_EQ(c.class_name, e.cls) << i;
    EXPECT_EQ(c.text, e.text) << i;
    EXPECT_EQ(c.resource_id, e.resource) << i;
    EXPECT_EQ(c.style, e.style) << i;
    EXPECT_EQ(c.x, e.x) << i;
    EXPECT_EQ(c.y, e.y) << i;
    EXPECT_EQ(c.cx, e.cx) << i;
    EXPECT_EQ(c.cy, e.cy) << i;
  }
}

// Walks the parsed tree: one top-level popup with four children, the last of which is a popup
// again. Each count is asserted before its items are indexed.
TEST(Resources, MenuAsCompiled) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(101), RT_MENU);
  ASSERT_NE(r, nullptr);
  auto menu = winplat::ParseMenuTemplate(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r));
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 1u);
  const winplat::MenuItem& popup = menu->items[0];
  EXPECT_EQ(popup.kind, winplat::MenuItemKind::Popup);
  EXPECT_EQ(popup.text, "&Receiver");
  ASSERT_EQ(popup.items.size(), 4u);
  // The id is above 32767, so it would turn negative if it were read as a signed 16-bit number.
  EXPECT_EQ(popup.items[0].id, 40001u);
  EXPECT_EQ(popup.items[0].text, "&Receiver Status");
  EXPECT_EQ(popup.items[1].kind, winplat::MenuItemKind::Separator);
  EXPECT_EQ(popup.items[2].flags, winplat::kMenuItemGrayed | winplat::kMenuItemChecked);
  ASSERT_EQ(popup.items[3].items.size(), 1u);
  EXPECT_EQ(popup.items[3].items[0].id, 40003u);
}

TEST(Layouts, ParsersRefuseDamagedBytes) {
  winplat::DialogTemplate d;
  d.caption = "x";
  d.controls.push_back({5, "BUTTON", "OK", 0, 1, 0, 1, 2, 3, 4});
  const std::vector<BYTE> good = winplat::EncodeDialogTemplate(d);
  // The encoded bytes must parse before they are damaged; otherwise the refusals below would prove
  // nothing.
  ASSERT_TRUE(winplat::ParseDialogTemplate(good.data(), good.size()));
  // Every proper prefix is short, one more byte is left over, a bad magic is refused.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(winplat::ParseDialogTemplate(good.data(), n)) << n;
  std::vector<BYTE> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(winplat::ParseDialogTemplate(longer.data(), longer.size()));
  std::vector<BYTE> bad_magic = good;
  // Flips a single bit of the first byte and leaves the length right, so only the magic check can
  // refuse it.
  bad_magic[0] ^= 1;
  EXPECT_FALSE(winplat::ParseDialogTemplate(bad_magic.data(), bad_magic.size()));
  // A null pointer is refused even when the size claims there are bytes.
  EXPECT_FALSE(winplat::ParseDialogTemplate(nullptr, 100));

  // A menu nested deeper than allowed is refused rather than followed.
  winplat::MenuTemplate deep;
  // Points at the list that gets the next popup. Each list receives one item and is not touched
  // again after the step down, so the pointer never dangles through a reallocation.
  std::vector<winplat::MenuItem>* level = &deep.items;
  // The <= makes kMaxMenuDepth + 1 nested popups, one more than the limit.
  for (int i = 0; i <= winplat::kMaxMenuDepth; ++i) {
    level->push_back({winplat::MenuItemKind::Popup, 0, 0, "p", {}});
    level = &level->back().items;
  }
  const std::vector<BYTE> deep_bytes = winplat::EncodeMenuTemplate(deep);
  EXPECT_FALSE(winplat::ParseMenuTemplate(deep_bytes.data(), deep_bytes.size()));
  std::vector<BYTE> menu_bytes = winplat::EncodeMenuTemplate({{{winplat::MenuItemKind::Command, 1, 0, "a", {}}}});
  ASSERT_TRUE(winplat::ParseMenuTemplate(menu_bytes.data(), menu_bytes.size()));
  // The menu parsed just above, so this one byte is the cause of the refusal. The offset is tied
  // to the encoded layout and must move with it.
  menu_bytes[6] = 7;  // kind byte of the first item
  EXPECT_FALSE(winplat::ParseMenuTemplate(menu_bytes.data(), menu_bytes.size()));
}

// The expected values follow x = du * 6 / 4 and y = du * 13 / 8, with halves rounded away from
// zero. For 163 that is 244.5 to 245 and 264.875 to 265; for -3 it is -4.5 to -5 and -4.875 to -5.
// Plain integer division would give 244 and -4 for x.
TEST(DialogUnits, FixedBaseUnitsRoundToNearest) {
  const struct {
    int du, x, y;
  } cases[] = {{0, 0, 0}, {1, 2, 2}, {2, 3, 3}, {4, 6, 7}, {8, 12, 13}, {163, 245, 265}, {-3, -5, -5}};
  for (const auto& c : cases) {
    EXPECT_EQ(winplat::DialogUnitsToPixelsX(c.du), c.x) << c.du;
    EXPECT_EQ(winplat::DialogUnitsToPixelsY(c.du), c.y) << c.du;
  }
}

}  // namespace

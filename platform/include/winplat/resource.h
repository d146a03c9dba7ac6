// Module resources: lookup by type and id, string loading, and the binary layouts of dialog
// templates, menus, images and icon groups with their C++ parsers and encoders.
#pragma once

#include <winplat/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

// Resource types are numeric, as the callers pass them: MAKEINTRESOURCEA(type).
inline LPSTR MAKEINTRESOURCEA(WORD id) {
  return reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCSTR name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

inline constexpr WORD kResourceTypeIcon = 3;
inline constexpr WORD kResourceTypeBitmap = 2;
inline constexpr WORD kResourceTypeMenu = 4;
inline constexpr WORD kResourceTypeDialog = 5;
inline constexpr WORD kResourceTypeString = 6;
inline constexpr WORD kResourceTypeGroupIcon = 14;

#define RT_BITMAP MAKEINTRESOURCEA(kResourceTypeBitmap)
#define RT_ICON MAKEINTRESOURCEA(kResourceTypeIcon)
#define RT_MENU MAKEINTRESOURCEA(kResourceTypeMenu)
#define RT_DIALOG MAKEINTRESOURCEA(kResourceTypeDialog)
#define RT_STRING MAKEINTRESOURCEA(kResourceTypeString)
#define RT_GROUP_ICON MAKEINTRESOURCEA(kResourceTypeGroupIcon)

extern "C" {

// Finds a resource of `module` (null: the running program) by numeric id and
// numeric type. Named (string) ids and types are not stored by this layer and
// are never found. Fails with ERROR_RESOURCE_TYPE_NOT_FOUND when the module has
// no resource of that type, ERROR_RESOURCE_NAME_NOT_FOUND when it has the type
// but not the id, ERROR_INVALID_HANDLE for an unknown module handle.
// RT_STRING ids are bundles of 16 strings: bundle = string id / 16 + 1.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);

// The resource's data stays valid while its module is loaded; nothing is
// copied. FreeResource does nothing and returns FALSE, as the original does.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);

// Copies string `id` of `module` into `buffer`, truncated to size - 1 chars
// and always terminated. Returns the number of chars copied (without the
// terminator); 0 when the string is missing (last error
// ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_RESOURCE_TYPE_NOT_FOUND), when the
// string is empty, or when size is 0 or the buffer null
// (ERROR_INVALID_PARAMETER).
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

}  // extern "C"

namespace winplat {

// Dialog units to pixels. Dialogs are laid out with one fixed font metric,
// base units 6 x 13 pixels (an 8-point sans serif at 96 dpi):
//   x_px = x_du * 6 / 4,  y_px = y_du * 13 / 8,
// each rounded to the nearest pixel, halves away from zero (MulDiv rounding).
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;
int DialogUnitsToPixelsX(int x_du);
int DialogUnitsToPixelsY(int y_du);

struct DialogControl {
  int id = 0;                // -1 for unnamed statics
  std::string class_name;    // "STATIC", "BUTTON", "EDIT", "COMBOBOX", "msctls_trackbar32"
  std::string text;          // the control's text; empty when resource_id is set
  WORD resource_id = 0;      // nonzero: the text names an icon or bitmap by id (SS_ICON, SS_BITMAP)
  DWORD style = 0;           // WS_CHILD and WS_VISIBLE are in here when the template says so
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units, relative to the dialog's client area
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string caption;
  WORD font_size = 0;        // points; 0 when no font is named
  std::string font_name;
  std::vector<DialogControl> controls;
};

// Binary layout of an RT_DIALOG resource (what LockResource returns and
// CreateDialogIndirectParamA takes). Little-endian, packed, no padding:
//   u32 magic 0x474C4457 ("WDLG")
//   u32 style, u32 ex_style
//   i16 x, y, cx, cy
//   u16 font_size
//   str caption, str font_name
//   u16 control count, then per control:
//     u32 style, u32 ex_style, i16 x, y, cx, cy, i32 id,
//     str class_name, str text, u16 resource_id
// where str = u16 length followed by that many bytes (no terminator).
inline constexpr std::uint32_t kDialogTemplateMagic = 0x474C4457u;

// Parses a dialog template; nullopt when the bytes are short, the magic is
// wrong, a length runs past the end, or bytes are left over.
std::optional<DialogTemplate> ParseDialogTemplate(const void* data, std::size_t size);
std::vector<BYTE> EncodeDialogTemplate(const DialogTemplate& dialog);

enum class MenuItemKind : BYTE { Command = 0, Separator = 1, Popup = 2 };

// Item state flags kept in MenuItem::flags, with the original's values.
inline constexpr UINT kMenuItemGrayed = 0x0001;
inline constexpr UINT kMenuItemChecked = 0x0008;

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Command;
  UINT id = 0;                   // commands only
  UINT flags = 0;                // kMenuItemGrayed, kMenuItemChecked
  std::string text;              // "&Receiver Status"; empty for separators
  std::vector<MenuItem> items;   // popups only
};

struct MenuTemplate {
  std::vector<MenuItem> items;   // the menu bar's (or the top menu's) items
};

// Binary layout of an RT_MENU resource. Little-endian, packed:
//   u32 magic 0x554E4D57 ("WMNU"), then an item list.
//   item list = u16 count, then per item:
//     u8 kind (0 command, 1 separator, 2 popup), u32 flags, u32 id, str text,
//     and for a popup its own item list.
// Popups nest at most kMaxMenuDepth deep.
inline constexpr std::uint32_t kMenuTemplateMagic = 0x554E4D57u;
inline constexpr int kMaxMenuDepth = 8;

std::optional<MenuTemplate> ParseMenuTemplate(const void* data, std::size_t size);
std::vector<BYTE> EncodeMenuTemplate(const MenuTemplate& menu);

// A picture of an RT_BITMAP or RT_ICON resource: pixels row by row from the
// top, each 0xAARRGGBB where AA is 0xFF for opaque and 0 for transparent
// (bitmaps are always opaque).
struct ImageResource {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// Binary layout: u32 magic 0x474D4957 ("WIMG"), u16 width, u16 height (each
// 1..1024), then width * height u32 pixels.
inline constexpr std::uint32_t kImageMagic = 0x474D4957u;
inline constexpr int kMaxImageSide = 1024;
std::optional<ImageResource> ParseImageResource(const void* data, std::size_t size);
std::vector<BYTE> EncodeImageResource(const ImageResource& image);

// An RT_GROUP_ICON resource names the RT_ICON images of one icon, one per size.
// Binary layout: u32 magic 0x4F434957 ("WICO"), u16 count (>= 1), then per
// image u16 width, u16 height, u16 RT_ICON id.
struct IconGroupEntry {
  int width = 0;
  int height = 0;
  WORD icon_id = 0;
};
inline constexpr std::uint32_t kIconGroupMagic = 0x4F434957u;
std::optional<std::vector<IconGroupEntry>> ParseIconGroup(const void* data, std::size_t size);
std::vector<BYTE> EncodeIconGroup(const std::vector<IconGroupEntry>& entries);

// An RT_STRING bundle holds strings 16 * (bundle - 1) to 16 * bundle - 1.
// Binary layout: 16 times (u16 length, bytes); missing strings have length 0.
inline constexpr UINT kStringsPerBundle = 16;

// One resource compiled into a module. Tables of these are generated by the
// resource compiler (winplat_add_resources in CMake) and registered by the
// module's own static initialisation.
struct ResourceEntry {
  WORD type;
  WORD id;
  const BYTE* data;
  DWORD size;
};

// Registers a module's resource table for as long as the object lives. The
// module is the one whose image contains `entries` (found from the address),
// so each library and program sees its own resources through its own
// HINSTANCE. Generated code holds one of these as a static object.
class ResourceTableRegistration {
 public:
  ResourceTableRegistration(const ResourceEntry* entries, std::size_t count);
  ~ResourceTableRegistration();
  ResourceTableRegistration(const ResourceTableRegistration&) = delete;
  ResourceTableRegistration& operator=(const ResourceTableRegistration&) = delete;

 private:
  const ResourceEntry* m_entries;
};

}  // namespace winplat

#pragma GCC visibility pop

// Bitmaps and icons from module resources, and icon drawing.
#include "gdi/objects.h"

#include <winplat/module.h>
#include <winplat/resource.h>

#include <map>
#include <optional>
#include <utility>

using namespace winplat::gdi;

namespace {

// The parsed image resource (type, id) of `module`; nullopt with the last
// error set when missing or malformed.
std::optional<winplat::ImageResource> LoadImageResource(HINSTANCE module, WORD id, LPCSTR type) {
  // A failed find returns before anything is parsed and leaves the last error as the lookup set
  // it; a parse failure gets its own code below.
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (!resource) return std::nullopt;
  const void* data = LockResource(LoadResource(module, resource));
  auto image = winplat::ParseImageResource(data, SizeofResource(module, resource));
  if (!image) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return image;
}

// Loaded icons are shared per module and id, as the original's LoadIcon.
std::map<std::pair<HINSTANCE, WORD>, HICON>& IconCache() {
  // Allocated once and never deleted, so a call made during static destruction still finds a live
  // map. The map has no lock of its own: hold GdiLock around each use.
  static auto* cache = new std::map<std::pair<HINSTANCE, WORD>, HICON>();
  return *cache;
}

}  // namespace

extern "C" {

// Accepts integer ids only; a string name fails at once. Unlike LoadIconA nothing is cached, so
// two calls with one id give two separate bitmaps, each to be deleted by its owner.
HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto image = LoadImageResource(module, static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name)), RT_BITMAP);
  if (!image) return nullptr;
  auto surface = std::make_shared<Surface>(image->width, image->height, PixelFormat::Color);
  // The top byte is alpha and is dropped here: 0x80FF0000 is stored as 0xFF0000.
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      surface->Set(x, y, image->argb[static_cast<std::size_t>(y * image->width + x)] & 0xFFFFFFu);
  // The surface was filled without the lock because no other thread can reach it until Insert puts
  // it in the table.
  std::lock_guard lock(GdiLock());
  BitmapObject b;
  b.surface = std::move(surface);
  return static_cast<HBITMAP>(Insert(std::move(b)));
}

// Looks in the cache under the lock, loads and parses without it, then locks again to publish the
// result. The loader is thus never called with GdiLock held.
HICON LoadIconA(HINSTANCE module, LPCSTR name) {
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  if (!module) module = GetModuleHandleA(nullptr);  // one cache entry for the program, however named
  {
    std::lock_guard lock(GdiLock());
    auto it = IconCache().find({module, id});
    // A cached handle counts only while the table still holds an icon for it; otherwise the icon
    // is loaded again and the entry replaced.
    if (it != IconCache().end() && LookupAs<IconObject>(it->second)) return it->second;
  }
  HRSRC group_resource = FindResourceA(module, name, RT_GROUP_ICON);
  if (!group_resource) return nullptr;
  auto group = winplat::ParseIconGroup(LockResource(LoadResource(module, group_resource)),
                                       SizeofResource(module, group_resource));
  if (!group) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The 32 x 32 image when there is one (the size icons are drawn at), else
  // the largest.
  const winplat::IconGroupEntry* chosen = &group->front();
  for (const auto& e : *group) {
    if (e.width == 32 && e.height == 32) {
      chosen = &e;
      break;
    }
    // Strictly larger, so of two equal areas the earlier entry stays. With 16 x 16, 48 x 48 and 32
    // x 32 the choice moves to 48 x 48, then to 32 x 32, where the loop ends.
    if (e.width * e.height > chosen->width * chosen->height) chosen = &e;
  }
  auto image = LoadImageResource(module, chosen->icon_id, RT_ICON);
  if (!image) return nullptr;
  IconObject icon;
  icon.color = std::make_shared<Surface>(image->width, image->height, PixelFormat::Color);
  icon.mask = std::make_shared<Surface>(image->width, image->height, PixelFormat::Monochrome);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const std::uint32_t p = image->argb[static_cast<std::size_t>(y * image->width + x)];
      // Alpha is all or nothing: only 0 is transparent, and 0x01FF0000 becomes a fully opaque red
      // pixel.
      const bool transparent = (p >> 24) == 0;
      icon.color->Set(x, y, transparent ? 0u : (p & 0xFFFFFFu));
      icon.mask->Set(x, y, transparent ? 1u : 0u);
    }
  }
  std::lock_guard lock(GdiLock());
  // The lock was free during loading, so the cache must be searched again. The losing thread's
  // surfaces are released with its local `icon`.
  auto it = IconCache().find({module, id});
  if (it != IconCache().end() && LookupAs<IconObject>(it->second)) return it->second;  // another thread won
  HICON handle = static_cast<HICON>(Insert(std::move(icon)));
  // A failed insert is not cached, so a later call can try again.
  if (handle) IconCache()[{module, id}] = handle;
  return handle;
}

BOOL DestroyIcon(HICON icon) {
  std::lock_guard lock(GdiLock());
  // Loaded icons are shared and stay; destroying one succeeds and does nothing.
  return LookupAs<IconObject>(icon) ? TRUE : InvalidHandle(FALSE);
}

// Walks the destination pixels and maps each back to an icon pixel. The two unnamed arguments are
// ignored. With neither DI_IMAGE nor DI_MASK nothing is drawn, yet the call succeeds.
BOOL DrawIconEx(HDC handle, int x, int y, HICON icon_handle, int cx, int cy, UINT, HBRUSH, UINT flags) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupAs<DcObject>(handle);
  IconObject* icon = LookupAs<IconObject>(icon_handle);
  if (!dc || !icon) return InvalidHandle(FALSE);
  const int iw = icon->color->Width();
  const int ih = icon->color->Height();
  // Each axis is defaulted by itself. If a size is still 0 after this, its loop does not run, so
  // the divisions below never see a zero.
  if (cx == 0) cx = (flags & DI_DEFAULTSIZE) ? 32 : iw;
  if (cy == 0) cy = (flags & DI_DEFAULTSIZE) ? 32 : ih;
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Surface& s = *dc->surface;
  const PixelFormat df = s.Format();
  const RECT clip = EffectiveClip(*dc);
  const bool image = flags & DI_IMAGE;
  const bool mask = flags & DI_MASK;
  for (int j = 0; j < cy; ++j) {
    for (int i = 0; i < cx; ++i) {
      const long dx = static_cast<long>(x) + i + dc->origin.x;
      const long dy = static_cast<long>(y) + j + dc->origin.y;
      if (dx < clip.left || dy < clip.top || dx >= clip.right || dy >= clip.bottom) continue;
      // Nearest-neighbour scaling.
      const int sx = static_cast<int>(static_cast<long long>(i) * iw / cx);
      // A 32-row icon drawn 16 high reads rows 0, 2, 4 and so on; drawn 64 high, it reads each row
      // twice. As j < cy, sy stays below ih.
      const int sy = static_cast<int>(static_cast<long long>(j) * ih / cy);
      const bool transparent = icon->mask->At(sx, sy) != 0;
      const COLORREF color = ToColorRef(icon->color->At(sx, sy));
      if (image && mask) {
        if (!transparent) s.Set(static_cast<int>(dx), static_cast<int>(dy), PixelFor(df, color));
      } else if (image) {
        // Without the mask, transparent pixels are painted too, in the black they were stored
        // with.
        s.Set(static_cast<int>(dx), static_cast<int>(dy), PixelFor(df, color));
      } else if (mask) {
        s.Set(static_cast<int>(dx), static_cast<int>(dy),
              PixelFor(df, transparent ? RGB(255, 255, 255) : RGB(0, 0, 0)));
      }
    }
  }
  return TRUE;
}

// The zero sizes together with DI_DEFAULTSIZE make this 32 x 32, whatever the size of the loaded
// image.
BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

}  // extern "C"

// The gdi object table: bitmaps, brushes, icons and device contexts behind their handles.
#pragma once

#include "gdi/surface.h"

#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/gdi.h>
#include <winplat/types.h>

#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace winplat::gdi {

// Guards the table and every surface reachable from it. Taken by each
// public gdi call for its whole run; never held while calling the loader.
std::mutex& GdiLock();

struct BitmapObject {
  std::shared_ptr<Surface> surface;
  HDC selected_into = nullptr;   // the memory DC holding it, if any
  bool stock = false;            // the shared 1 x 1 monochrome bitmap of fresh memory DCs
};

struct BrushObject {
  COLORREF color = 0;
  bool stock = false;            // stock and system-colour brushes are never deleted
};

struct IconObject {
  std::shared_ptr<Surface> color;  // colour pixels, transparent ones black
  std::shared_ptr<Surface> mask;   // monochrome, 1 where transparent
};

enum class DcKind { Memory, Surface };

struct DcObject {
  DcKind kind = DcKind::Memory;
  std::shared_ptr<Surface> surface;  // what it draws on
  HGDIOBJ bitmap = nullptr;          // memory DCs: the selected bitmap
  HGDIOBJ brush = nullptr;
  POINT origin{0, 0};                // surface point of logical 0,0
  RECT clip{0, 0, 0, 0};             // surface coordinates
  COLORREF bk_color = 0xFFFFFF;
  COLORREF text_color = 0x000000;
  int bk_mode = 2;                   // OPAQUE
};

using GdiObject = std::variant<BitmapObject, BrushObject, IconObject, DcObject>;

// All below need GdiLock held.
HGDIOBJ Insert(GdiObject object);
GdiObject* Lookup(HGDIOBJ handle);
template <class T>
T* LookupAs(HGDIOBJ handle) {
  GdiObject* o = Lookup(handle);
  return o ? std::get_if<T>(o) : nullptr;
}
void Erase(HGDIOBJ handle);

// The handle of a stock object, made on first use.
HGDIOBJ StockMonoBitmap();
HGDIOBJ StockWhiteBrush();
HGDIOBJ SysColorBrush(int index);   // null for a bad index

// A brush argument's colour: a brush handle or a system colour index + 1.
bool BrushColor(HBRUSH brush, COLORREF& color);

// A DC's surface clip, intersected with the surface bounds.
RECT EffectiveClip(const DcObject& dc);

// Colour value of a COLORREF in a surface's format. Monochrome keeps white
// as 1 and black as 0; other colours go by brightness.
std::uint32_t PixelFor(PixelFormat format, COLORREF color);

// Sets the last error to ERROR_INVALID_HANDLE and returns `result`.
template <class R>
R InvalidHandle(R result) {
  SetLastError(ERROR_INVALID_HANDLE);
  return result;
}

}  // namespace winplat::gdi

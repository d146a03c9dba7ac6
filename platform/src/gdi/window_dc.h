// What the window area needs from gdi: DCs that draw on a window's surface.
#pragma once

#include "gdi/surface.h"

#include <winplat/gdi.h>

#include <memory>

namespace winplat::gdi {

// A DC drawing on `surface` (usually a top-level window's). Logical 0,0 is
// the surface point `origin` (a child window's client origin inside its
// top-level window), and nothing is drawn outside `clip`, given in surface
// coordinates (clipped further to the surface). The DC keeps the surface
// alive. Colours start as for any DC: background white, text black, mode
// OPAQUE. Returns null only when `surface` is null.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, RECT clip);

// Ends a DC made by CreateSurfaceDC; false (ERROR_INVALID_HANDLE) for any
// other handle. DeleteDC refuses such DCs, as the original refuses to delete
// a window's DC.
bool ReleaseSurfaceDC(HDC dc);

// The surface a DC draws on: a window's surface or the bitmap selected into
// a memory DC. Null for a bad handle. For tests and PNG snapshots.
std::shared_ptr<Surface> SurfaceOfDC(HDC dc);
std::shared_ptr<Surface> SurfaceOfBitmap(HBITMAP bitmap);

// Resizes a surface under the gdi lock, so that a DC drawing on it from
// another thread never sees it half resized. Pixels that stay keep their
// value; new ones are `fill` (0x00RRGGBB).
void ResizeSurface(Surface& surface, int width, int height, std::uint32_t fill);

// Writes a surface as PNG (under the gdi lock); false when the file cannot
// be written.
bool WriteSurfacePng(const Surface& surface, const char* path);

}  // namespace winplat::gdi

// DrawTransparentBitmap: draws a bitmap so that one colour of it lets the destination show.
#pragma once

#include <winplat/gdi.h>

namespace recvdev {

// Draws the whole of `bitmap` with its top-left corner at (x, y) of `dc`;
// every pixel of `transparent` leaves the destination as it was. The bitmap
// must not be selected into a DC; it and `dc` (colours included) are left as
// they were. Uses the mask technique: a monochrome mask with the transparent
// colour as background, its inverse, the destination ANDed with the mask and
// ORed with the masked bitmap. False, with nothing drawn, when a handle is
// bad or the work bitmaps cannot be made.
bool DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, COLORREF transparent);

}  // namespace recvdev

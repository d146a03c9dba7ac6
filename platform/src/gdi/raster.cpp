// Pixel operations: FillRect, BitBlt with ternary raster operations, GetPixel, SetPixel.
#include "gdi/objects.h"

#include <algorithm>

using namespace winplat::gdi;

namespace {

// Evaluates the ternary raster operation (bits 16..23 of `rop`) bitwise:
// bit i of the code is the result for pattern, source, destination bits
// (i >> 2, i >> 1, i) & 1.
std::uint32_t ApplyRop(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d, std::uint32_t mask) {
  const std::uint32_t code = (rop >> 16) & 0xFF;
  std::uint32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((code >> i) & 1)) continue;
    const std::uint32_t term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    result |= term;
  }
  // The inverted terms also set bits above the pixel value; the mask removes them, so a monochrome
  // result stays 0 or 1.
  return result & mask;
}

// Compares results that differ only in the source bit: the shift lines entry i + 2 up with entry
// i, and 0x33 keeps the entries whose source bit is 0. Code 0xCC (SRCCOPY) differs there, while
// 0xF0 (PATCOPY) does not.
bool RopUsesSource(DWORD rop) {
  const std::uint32_t code = (rop >> 16) & 0xFF;
  return (((code >> 2) ^ code) & 0x33) != 0;
}

// The same test for the pattern bit, whose entries lie 4 apart: 0xF0 depends on it and 0xCC does
// not.
bool RopUsesPattern(DWORD rop) {
  const std::uint32_t code = (rop >> 16) & 0xFF;
  return (((code >> 4) ^ code) & 0x0F) != 0;
}

std::uint32_t FormatMask(PixelFormat format) { return format == PixelFormat::Color ? 0xFFFFFFu : 1u; }

}  // namespace

extern "C" {

// `brush` may be a handle or a system colour index + 1. The right and bottom edges are not filled,
// and an empty or reversed rectangle succeeds without drawing.
int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupAs<DcObject>(handle);
  COLORREF color = 0;
  if (!dc || !BrushColor(brush, color)) return InvalidHandle(0);
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Surface& s = *dc->surface;
  const RECT clip = EffectiveClip(*dc);
  const std::uint32_t value = PixelFor(s.Format(), color);
  // Clipping the edges first spares a test per pixel. With origin 5 and a clip ending at 20, a
  // rectangle from 10 to 20 fills surface columns 15 to 19.
  const long left = std::max<long>(clip.left, static_cast<long>(rect->left) + dc->origin.x);
  const long top = std::max<long>(clip.top, static_cast<long>(rect->top) + dc->origin.y);
  const long right = std::min<long>(clip.right, static_cast<long>(rect->right) + dc->origin.x);
  const long bottom = std::min<long>(clip.bottom, static_cast<long>(rect->bottom) + dc->origin.y);
  for (long y = top; y < bottom; ++y)
    for (long x = left; x < right; ++x) s.Set(static_cast<int>(x), static_cast<int>(y), value);
  return 1;
}

// Works in two passes: the source is copied and converted into a buffer, then combined with the
// pattern and the old destination pixel by pixel. No stretching is done.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y, DWORD rop) {
  std::lock_guard lock(GdiLock());
  DcObject* d = LookupAs<DcObject>(dest);
  if (!d) return InvalidHandle(FALSE);
  const bool uses_source = RopUsesSource(rop);
  // The source handle is looked up only if the operation depends on it, so a pattern fill may pass
  // null.
  DcObject* s = uses_source ? LookupAs<DcObject>(source) : nullptr;
  if (uses_source && !s) return InvalidHandle(FALSE);
  // Tested after the handles, so an empty blit with a bad handle still fails.
  if (width <= 0 || height <= 0) return TRUE;

  Surface& ds = *d->surface;
  const PixelFormat df = ds.Format();
  const std::uint32_t mask = FormatMask(df);
  std::uint32_t pattern = 0;
  if (RopUsesPattern(rop)) {
    COLORREF brush = 0;
    // A brush that can't be resolved counts as white.
    if (!BrushColor(static_cast<HBRUSH>(d->brush), brush)) brush = RGB(255, 255, 255);
    pattern = PixelFor(df, brush);
  }

  // The source area, converted to the destination's format, is read first
  // so that a blit within one surface reads the pixels as they were.
  std::vector<std::uint32_t> converted;
  std::vector<bool> present;
  if (uses_source) {
    const Surface& ss = *s->surface;
    // Clipping limits drawing, not reading: the source is read wherever its
    // surface has pixels.
    const RECT sclip{0, 0, ss.Width(), ss.Height()};
    // Background and text colours are kept as COLORREFs and must be turned into pixel values
    // before they are compared or stored.
    const std::uint32_t src_bk = ToPixel(s->bk_color);
    const std::uint32_t dst_bk = ToPixel(d->bk_color);
    const std::uint32_t dst_text = ToPixel(d->text_color);
    converted.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    // Marks the positions that had a source pixel, since a converted value of 0 is also a valid
    // pixel.
    present.assign(converted.size(), false);
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        const long sx = static_cast<long>(source_x) + i + s->origin.x;
        const long sy = static_cast<long>(source_y) + j + s->origin.y;
        if (sx < sclip.left || sy < sclip.top || sx >= sclip.right || sy >= sclip.bottom) continue;
        std::uint32_t v = ss.At(static_cast<int>(sx), static_cast<int>(sy));
        if (ss.Format() == PixelFormat::Color && df == PixelFormat::Monochrome) {
          // Only an exact match with the source DC's background becomes 1; brightness plays no
          // part. With a magenta background, magenta pixels give 1 and all others 0, which makes a
          // mask.
          v = v == src_bk ? 1u : 0u;
        } else if (ss.Format() == PixelFormat::Monochrome && df == PixelFormat::Color) {
          // The colours come from the destination DC: 1 takes its background and 0 its text
          // colour, so the default settings give white and black.
          v = v ? dst_bk : dst_text;
        }
        const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(i);
        converted[k] = v;
        present[k] = true;
      }
    }
  }

  const RECT dclip = EffectiveClip(*d);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const long dx = static_cast<long>(x) + i + d->origin.x;
      const long dy = static_cast<long>(y) + j + d->origin.y;
      if (dx < dclip.left || dy < dclip.top || dx >= dclip.right || dy >= dclip.bottom) continue;
      const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(i);
      if (uses_source && !present[k]) continue;  // nothing to read there: the destination stays
      // The 0 is harmless, as the operation's result does not depend on the source here.
      const std::uint32_t src = uses_source ? converted[k] : 0;
      const std::uint32_t old = ds.At(static_cast<int>(dx), static_cast<int>(dy));
      ds.Set(static_cast<int>(dx), static_cast<int>(dy), ApplyRop(rop, pattern, src, old, mask));
    }
  }
  return TRUE;
}

// CLR_INVALID means a bad handle or a point outside the clip; only the bad handle sets the last
// error. Here the clip limits reading too, unlike for the source of BitBlt.
COLORREF GetPixel(HDC handle, int x, int y) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupAs<DcObject>(handle);
  if (!dc) return InvalidHandle(CLR_INVALID);
  const RECT clip = EffectiveClip(*dc);
  const long sx = static_cast<long>(x) + dc->origin.x;
  const long sy = static_cast<long>(y) + dc->origin.y;
  if (sx < clip.left || sy < clip.top || sx >= clip.right || sy >= clip.bottom) return CLR_INVALID;
  const std::uint32_t v = dc->surface->At(static_cast<int>(sx), static_cast<int>(sy));
  // Monochrome pixels read as plain white or black, whatever the DC's text and background colours.
  if (dc->surface->Format() == PixelFormat::Monochrome) return v ? RGB(255, 255, 255) : RGB(0, 0, 0);
  return ToColorRef(v);
}

// Returns the colour as stored, which may differ from the one asked for: RGB(200, 200, 200) on a
// monochrome surface is set as 1 and returned as white. A point outside the clip changes nothing
// and gives CLR_INVALID.
COLORREF SetPixel(HDC handle, int x, int y, COLORREF color) {
  std::lock_guard lock(GdiLock());
  DcObject* dc = LookupAs<DcObject>(handle);
  if (!dc) return InvalidHandle(CLR_INVALID);
  const RECT clip = EffectiveClip(*dc);
  const long sx = static_cast<long>(x) + dc->origin.x;
  const long sy = static_cast<long>(y) + dc->origin.y;
  if (sx < clip.left || sy < clip.top || sx >= clip.right || sy >= clip.bottom) return CLR_INVALID;
  Surface& s = *dc->surface;
  const std::uint32_t v = PixelFor(s.Format(), color);
  s.Set(static_cast<int>(sx), static_cast<int>(sy), v);
  if (s.Format() == PixelFormat::Monochrome) return v ? RGB(255, 255, 255) : RGB(0, 0, 0);
  return color & 0xFFFFFFu;
}

}  // extern "C"

// DrawTransparentBitmap by the mask technique on the platform's raster model.
#include "ui/transparent_bitmap.h"

#include <array>

namespace recvdev {

namespace {

// Owns the memory DCs and bitmaps of one draw and puts every DC's first
// bitmap back before deleting, so nothing stays selected or leaks.
class Scratch {
 public:
  ~Scratch() {
    for (std::size_t i = m_count; i-- > 0;) {
      if (m_previous[i]) SelectObject(m_dcs[i], m_previous[i]);
      DeleteDC(m_dcs[i]);
      if (m_bitmaps[i]) DeleteObject(m_bitmaps[i]);
    }
  }
  // A memory DC compatible with `reference` holding `bitmap` (owned unless
  // `owned` is false); null when either could not be made.
  HDC Add(HDC reference, HBITMAP bitmap, bool owned) {
    HDC dc = CreateCompatibleDC(reference);
    if (!dc) {
      if (owned && bitmap) DeleteObject(bitmap);
      return nullptr;
    }
    m_dcs[m_count] = dc;
    m_bitmaps[m_count] = owned ? bitmap : nullptr;
    m_previous[m_count] = bitmap ? SelectObject(dc, bitmap) : nullptr;
    ++m_count;
    return bitmap && m_previous[m_count - 1] ? dc : nullptr;
  }

 private:
  static constexpr std::size_t kMax = 5;
  std::array<HDC, kMax> m_dcs{};
  std::array<HBITMAP, kMax> m_bitmaps{};
  std::array<HGDIOBJ, kMax> m_previous{};
  std::size_t m_count = 0;
};

}  // namespace

bool DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, COLORREF transparent) {
  BITMAP info{};
  if (!dc || GetObjectA(bitmap, sizeof(info), &info) == 0) return false;
  const int w = info.bmWidth;
  const int h = info.bmHeight;

  Scratch scratch;
  HDC image = scratch.Add(dc, bitmap, false);
  HDC back = scratch.Add(dc, CreateBitmap(w, h, 1, 1, nullptr), true);
  HDC object = scratch.Add(dc, CreateBitmap(w, h, 1, 1, nullptr), true);
  HDC mem = scratch.Add(dc, CreateCompatibleBitmap(dc, w, h), true);
  HDC save = scratch.Add(dc, CreateCompatibleBitmap(dc, w, h), true);
  if (!image || !back || !object || !mem || !save) return false;

  // The bitmap is ANDed below; keep its pixels to put them back.
  BitBlt(save, 0, 0, w, h, image, 0, 0, SRCCOPY);

  // Mask: 1 where the bitmap has the transparent colour, 0 elsewhere.
  const COLORREF old_bk = SetBkColor(image, transparent);
  BitBlt(object, 0, 0, w, h, image, 0, 0, SRCCOPY);
  SetBkColor(image, old_bk);
  BitBlt(back, 0, 0, w, h, object, 0, 0, NOTSRCCOPY);

  // Background with holes where the bitmap is opaque (the mask expands to
  // white/black through mem's default colours), then the bitmap with its
  // transparent pixels blacked out, ORed in.
  BitBlt(mem, 0, 0, w, h, dc, x, y, SRCCOPY);
  BitBlt(mem, 0, 0, w, h, object, 0, 0, SRCAND);
  BitBlt(image, 0, 0, w, h, back, 0, 0, SRCAND);
  BitBlt(mem, 0, 0, w, h, image, 0, 0, SRCPAINT);
  BitBlt(dc, x, y, w, h, mem, 0, 0, SRCCOPY);

  BitBlt(image, 0, 0, w, h, save, 0, 0, SRCCOPY);
  return true;
}

}  // namespace recvdev

// Tests of DCs, bitmaps, brushes, FillRect, BitBlt's raster operations and conversions.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/gdi.h>

#include "gdi/window_dc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// A memory DC holding a new colour bitmap, released at scope end.
class ColorCanvas {
 public:
  // A null DC stands for the screen, which gives a bitmap of 32 bits per pixel. Asking for one
  // compatible with m_dc would give a monochrome one, since a new memory DC starts with a 1-bit
  // bitmap.
  ColorCanvas(int w, int h) : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(CreateCompatibleBitmap(nullptr, w, h)) {
    m_old = SelectObject(m_dc, m_bitmap);
  }
  ~ColorCanvas() {
    // The bitmap must leave the DC before it is deleted, as DeleteObject refuses a selected one.
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  HDC dc() const { return m_dc; }
  HBITMAP bitmap() const { return m_bitmap; }
  // Goes through SetPixel instead of FillRect or BitBlt, so tests of those two do not prepare
  // their pixels with the code they check.
  void Fill(COLORREF c) {
    BITMAP bm{};
    GetObjectA(m_bitmap, sizeof(bm), &bm);
    for (int y = 0; y < bm.bmHeight; ++y)
      for (int x = 0; x < bm.bmWidth; ++x) SetPixel(m_dc, x, y, c);
  }

 private:
  HDC m_dc;
  HBITMAP m_bitmap;
  HGDIOBJ m_old;
};

// The 1-bit counterpart of ColorCanvas. No initial bits are given, and tests may set just the
// white pixels and count on the others starting black.
class MonoCanvas {
 public:
  MonoCanvas(int w, int h) : m_dc(CreateCompatibleDC(nullptr)), m_bitmap(CreateBitmap(w, h, 1, 1, nullptr)) {
    m_old = SelectObject(m_dc, m_bitmap);
  }
  ~MonoCanvas() {
    SelectObject(m_dc, m_old);
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  HDC dc() const { return m_dc; }

 private:
  HDC m_dc;
  HBITMAP m_bitmap;
  HGDIOBJ m_old;
};

// EXPECT_EQ does not stop the caller, so a bad handle is reported here and the test goes on with
// whatever depth the struct holds.
int BitsPerPixel(HBITMAP b) {
  BITMAP bm{};
  EXPECT_EQ(GetObjectA(b, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  return bm.bmBitsPixel;
}

// CreateCompatibleBitmap takes its depth from the bitmap currently in the DC. The same DC
// therefore yields 1 bit per pixel at first and 32 once a colour bitmap is selected.
TEST(MemoryDc, StartsMonochromeLikeTheOriginal) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // Compatible with a fresh memory DC means monochrome; with the screen, colour.
  HBITMAP mono = CreateCompatibleBitmap(dc, 4, 4);
  HBITMAP color = CreateCompatibleBitmap(nullptr, 4, 4);
  EXPECT_EQ(BitsPerPixel(mono), 1);
  EXPECT_EQ(BitsPerPixel(color), 32);
  HGDIOBJ stock = SelectObject(dc, color);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(BitsPerPixel(static_cast<HBITMAP>(stock)), 1);
  HBITMAP color2 = CreateCompatibleBitmap(dc, 3, 5);  // now the DC draws in colour
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(color2, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 5);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  // A null buffer asks for the size needed; a buffer too small for a BITMAP, as in the next line,
  // yields 0.
  EXPECT_EQ(GetObjectA(color2, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(GetObjectA(color2, 4, &bm), 0);

  // SelectObject returns the object it displaces. Going from color to mono to stock leaves the
  // three created bitmaps unselected, so the deletions at the end can succeed.
  EXPECT_EQ(SelectObject(dc, mono), color);  // the previous one comes back
  EXPECT_EQ(SelectObject(dc, stock), mono);
  EXPECT_TRUE(DeleteDC(dc));
  for (HBITMAP b : {mono, color, color2}) EXPECT_TRUE(DeleteObject(b));
}

// Follows one bitmap through two DCs. It can be selected into one DC at a time and cannot be
// deleted meanwhile; deleting the DC ends the selection and keeps the bitmap alive.
TEST(MemoryDc, SelectionAndDeletionRules) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 2, 2);
  HGDIOBJ stock = SelectObject(a, bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(b, bitmap), nullptr);  // in one DC at a time
  EXPECT_FALSE(DeleteObject(bitmap));           // still selected
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_NE(SelectObject(b, bitmap), nullptr);  // freed by the DC's deletion
  // The stock bitmap was displaced from a, yet b accepts it; this takes the created bitmap out of
  // b so that it can be deleted.
  SelectObject(b, stock);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(stock));  // stock objects stay
  // The handle still answers after DeleteObject reported success on it.
  EXPECT_EQ(BitsPerPixel(static_cast<HBITMAP>(stock)), 1);

  // Stale and wrong-kind handles fail cleanly.
  SetLastError(0);
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SelectObject(b, bitmap), nullptr);
  // DC a was deleted above, so each use of it from here on must fail: as a drawing target, as a
  // blit destination and as the model for a new DC.
  EXPECT_FALSE(DeleteDC(a));
  EXPECT_EQ(GetPixel(a, 0, 0), CLR_INVALID);
  EXPECT_FALSE(BitBlt(a, 0, 0, 1, 1, b, 0, 0, SRCCOPY));
  EXPECT_FALSE(DeleteObject(b));  // a DC is not an object to DeleteObject
  EXPECT_EQ(CreateCompatibleDC(a), nullptr);
  EXPECT_TRUE(DeleteDC(b));

  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  HDC c = CreateCompatibleDC(nullptr);
  // Brushes follow the same rule as bitmaps: deletion is refused until another brush takes the
  // place.
  HGDIOBJ old_brush = SelectObject(c, brush);
  ASSERT_NE(old_brush, nullptr);
  EXPECT_FALSE(DeleteObject(brush));  // selected
  EXPECT_EQ(SelectObject(c, old_brush), brush);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteDC(c));

  SetLastError(0);
  // A depth of 8 bits is refused as an invalid parameter, and so is a negative width in the call
  // after it.
  EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateBitmap(-1, 4, 1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 100000, 100000), nullptr);  // refused, not allocated
}

TEST(Colors, DcColoursAndSystemColours) {
  ColorCanvas canvas(1, 1);
  EXPECT_EQ(GetBkColor(canvas.dc()), RGB(255, 255, 255));
  EXPECT_EQ(GetTextColor(canvas.dc()), RGB(0, 0, 0));
  // The setters return the previous value, so each call also checks what the one before it stored.
  EXPECT_EQ(SetBkColor(canvas.dc(), RGB(1, 2, 3)), RGB(255, 255, 255));
  EXPECT_EQ(SetBkColor(canvas.dc(), RGB(4, 5, 6)), RGB(1, 2, 3));
  EXPECT_EQ(SetTextColor(canvas.dc(), RGB(7, 8, 9)), RGB(0, 0, 0));
  EXPECT_EQ(GetTextColor(canvas.dc()), RGB(7, 8, 9));
  EXPECT_EQ(SetBkMode(canvas.dc(), TRANSPARENT), OPAQUE);
  EXPECT_EQ(GetBkMode(canvas.dc()), TRANSPARENT);

  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), RGB(0, 0, 0));
  // Asking twice gives the same handle, so callers share the brush instead of owning a new one.
  EXPECT_EQ(GetSysColorBrush(COLOR_BTNFACE), GetSysColorBrush(COLOR_BTNFACE));
  // Valid indexes run from 0 to kSystemColorCount - 1, so the count itself is the first one
  // refused.
  EXPECT_EQ(GetSysColorBrush(kSystemColorCount), nullptr);
  EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_WINDOW)));  // not deleted: still usable
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(canvas.dc(), &r, GetSysColorBrush(COLOR_WINDOW)), 1);
}

TEST(FillRect, BrushesSystemColourIndexesAndClipping) {
  ColorCanvas canvas(4, 3);
  canvas.Fill(RGB(0, 0, 0));
  RECT whole{0, 0, 4, 3};
  // FillRect also takes a system colour index plus one in place of a brush handle; the one added
  // keeps index 0 apart from a null handle.
  ASSERT_EQ(FillRect(canvas.dc(), &whole, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(canvas.dc(), x, y), RGB(192, 192, 192));

  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Clipped to the 4 x 3 canvas, this leaves columns 0 and 1 of rows 1 and 2, which is the
  // condition tested in the loop.
  RECT partly_outside{-5, 1, 2, 99};  // right and bottom are exclusive
  ASSERT_EQ(FillRect(canvas.dc(), &partly_outside, red), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(GetPixel(canvas.dc(), x, y), (y >= 1 && x < 2) ? RGB(255, 0, 0) : RGB(192, 192, 192)) << x << y;
  RECT empty{3, 0, 3, 3};
  RECT inverted{3, 3, 1, 1};
  // A rectangle without area counts as success but paints nothing: pixel 3,0, on the left edge of
  // the empty one, stays grey.
  EXPECT_EQ(FillRect(canvas.dc(), &empty, red), 1);
  EXPECT_EQ(FillRect(canvas.dc(), &inverted, red), 1);
  EXPECT_EQ(GetPixel(canvas.dc(), 3, 0), RGB(192, 192, 192));
  EXPECT_EQ(GetPixel(canvas.dc(), 4, 0), CLR_INVALID);
  EXPECT_EQ(GetPixel(canvas.dc(), -1, 0), CLR_INVALID);
  // A value that is neither a colour index plus one nor a live brush makes the call return 0.
  EXPECT_EQ(FillRect(canvas.dc(), &whole, reinterpret_cast<HBRUSH>(0x7700)), 0);
  DeleteObject(red);
}

TEST(BitBlt, TernaryRasterOperationsOnColourPixels) {
  // The three colours mix set and clear bits differently in each channel, so most wrong operations
  // give a visibly different result. SRCAND, for example, gives F0 & AA = A0, CC & 0F = 0C and 33
  // & 5C = 10.
  const COLORREF s = RGB(0xF0, 0xCC, 0x33);
  const COLORREF d = RGB(0xAA, 0x0F, 0x5C);
  const COLORREF p = RGB(0x12, 0x34, 0x56);  // the destination's brush
  // Each expectation takes source, destination and pattern in that order. The operations work bit
  // by bit, so computing them on COLORREF values is right whatever channel order the bitmap uses
  // inside.
  const struct {
    DWORD rop;
    const char* name;
    std::function<DWORD(DWORD, DWORD, DWORD)> expect;
  } cases[] = {
      {SRCCOPY, "SRCCOPY", [](DWORD s, DWORD, DWORD) { return s; }},
      {SRCAND, "SRCAND", [](DWORD s, DWORD d, DWORD) { return s & d; }},
      {SRCPAINT, "SRCPAINT", [](DWORD s, DWORD d, DWORD) { return s | d; }},
      {SRCINVERT, "SRCINVERT", [](DWORD s, DWORD d, DWORD) { return s ^ d; }},
      {SRCERASE, "SRCERASE", [](DWORD s, DWORD d, DWORD) { return s & ~d; }},
      {NOTSRCCOPY, "NOTSRCCOPY", [](DWORD s, DWORD, DWORD) { return ~s; }},
      {NOTSRCERASE, "NOTSRCERASE", [](DWORD s, DWORD d, DWORD) { return ~(s | d); }},
      {MERGEPAINT, "MERGEPAINT", [](DWORD s, DWORD d, DWORD) { return ~s | d; }},
      {MERGECOPY, "MERGECOPY", [](DWORD s, DWORD, DWORD p) { return s & p; }},
      {DSTINVERT, "DSTINVERT", [](DWORD, DWORD d, DWORD) { return ~d; }},
      {PATCOPY, "PATCOPY", [](DWORD, DWORD, DWORD p) { return p; }},
      {PATINVERT, "PATINVERT", [](DWORD, DWORD d, DWORD p) { return p ^ d; }},
      {PATPAINT, "PATPAINT", [](DWORD s, DWORD d, DWORD p) { return p | ~s | d; }},
      {BLACKNESS, "BLACKNESS", [](DWORD, DWORD, DWORD) { return 0u; }},
      {WHITENESS, "WHITENESS", [](DWORD, DWORD, DWORD) { return 0xFFFFFFu; }},
  };
  ColorCanvas src(2, 1);
  ColorCanvas dst(2, 1);
  HBRUSH brush = CreateSolidBrush(p);
  // The pattern operand is the brush selected into the destination DC, so it has to stay selected
  // for the whole loop.
  HGDIOBJ old_brush = SelectObject(dst.dc(), brush);
  for (const auto& c : cases) {
    // Both canvases are refilled because the previous operation left its result in the
    // destination.
    src.Fill(s);
    dst.Fill(d);
    ASSERT_TRUE(BitBlt(dst.dc(), 1, 0, 1, 1, src.dc(), 0, 0, c.rop)) << c.name;
    // The inverting operations also set the top byte, which a COLORREF keeps at zero; the mask
    // removes it.
    EXPECT_EQ(GetPixel(dst.dc(), 1, 0), c.expect(s, d, p) & 0xFFFFFFu) << c.name;
    EXPECT_EQ(GetPixel(dst.dc(), 0, 0), d) << c.name;  // outside the blit
    EXPECT_EQ(GetPixel(src.dc(), 0, 0), s) << c.name;
  }
  SelectObject(dst.dc(), old_brush);
  DeleteObject(brush);
  // Operations without a source take none.
  EXPECT_TRUE(BitBlt(dst.dc(), 0, 0, 1, 1, nullptr, 0, 0, DSTINVERT));
  EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

// When colour goes to monochrome, pixels equal to the source DC's background colour become white
// and the others black. This is how a transparency mask is made from a key colour.
TEST(BitBlt, ColourToMonochromeUsesTheSourceBackground) {
  ColorCanvas src(3, 1);
  SetPixel(src.dc(), 0, 0, RGB(255, 0, 255));
  SetPixel(src.dc(), 1, 0, RGB(255, 255, 255));  // white is not special: only the background colour is
  // One step away from the background colour in a single channel: the match has to be exact, so
  // this pixel becomes black.
  SetPixel(src.dc(), 2, 0, RGB(255, 0, 254));
  MonoCanvas mask(3, 1);
  SetBkColor(src.dc(), RGB(255, 0, 255));
  ASSERT_TRUE(BitBlt(mask.dc(), 0, 0, 3, 1, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(mask.dc(), 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mask.dc(), 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(mask.dc(), 2, 0), RGB(0, 0, 0));
  // The destination's colours play no part in this direction.
  SetBkColor(mask.dc(), RGB(255, 255, 255));
  // With white as the background the result turns round: the magenta pixel gives black and the
  // white one gives white.
  SetBkColor(src.dc(), RGB(255, 255, 255));
  ASSERT_TRUE(BitBlt(mask.dc(), 0, 0, 3, 1, src.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(mask.dc(), 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(mask.dc(), 1, 0), RGB(255, 255, 255));
}

// In the other direction a 1 takes the destination DC's background colour and a 0 its text colour,
// before the raster operation is applied.
TEST(BitBlt, MonochromeToColourUsesTheDestinationColours) {
  MonoCanvas mask(2, 1);
  SetPixel(mask.dc(), 0, 0, RGB(255, 255, 255));
  SetPixel(mask.dc(), 1, 0, RGB(0, 0, 0));
  ColorCanvas dst(2, 1);
  SetBkColor(dst.dc(), RGB(10, 20, 30));
  SetTextColor(dst.dc(), RGB(40, 50, 60));
  SetBkColor(mask.dc(), RGB(1, 1, 1));  // the source's colours play no part
  ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 1, mask.dc(), 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc(), 0, 0), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(dst.dc(), 1, 0), RGB(40, 50, 60));
  // With the default colours, SRCAND of a mask keeps (1) or blacks out (0).
  ColorCanvas scene(2, 1);
  scene.Fill(RGB(9, 99, 199));
  // The defaults are white background and black text, so the mask expands to FFFFFF and 000000,
  // and the AND keeps the first pixel and clears the second.
  ASSERT_TRUE(BitBlt(scene.dc(), 0, 0, 2, 1, mask.dc(), 0, 0, SRCAND));
  EXPECT_EQ(GetPixel(scene.dc(), 0, 0), RGB(9, 99, 199));
  EXPECT_EQ(GetPixel(scene.dc(), 1, 0), RGB(0, 0, 0));
}

TEST(BitBlt, MonochromeRasterOperationsAndMonoPixels) {
  MonoCanvas a(2, 2);
  MonoCanvas b(2, 2);
  // a: 1 0 / 1 0, b: 1 1 / 0 0 -> the four combinations.
  SetPixel(a.dc(), 0, 0, RGB(255, 255, 255));
  SetPixel(a.dc(), 0, 1, RGB(255, 255, 255));
  SetPixel(b.dc(), 0, 0, RGB(255, 255, 255));
  SetPixel(b.dc(), 1, 0, RGB(255, 255, 255));
  // SetPixel returns the colour really stored, which on a 1-bit bitmap is black or white and not
  // the grey passed in.
  EXPECT_EQ(SetPixel(b.dc(), 1, 1, RGB(40, 40, 40)), RGB(0, 0, 0));  // dark goes to black
  // By pixel: 0,0 is 1 ^ 1 = 0; 1,0 is 0 ^ 1 = 1; 0,1 is 1 ^ 0 = 1; 1,1 is 0 ^ 0 = 0.
  ASSERT_TRUE(BitBlt(b.dc(), 0, 0, 2, 2, a.dc(), 0, 0, SRCINVERT));
  const COLORREF w = RGB(255, 255, 255), k = RGB(0, 0, 0);
  EXPECT_EQ(GetPixel(b.dc(), 0, 0), k);
  EXPECT_EQ(GetPixel(b.dc(), 1, 0), w);
  EXPECT_EQ(GetPixel(b.dc(), 0, 1), w);
  EXPECT_EQ(GetPixel(b.dc(), 1, 1), k);
  ASSERT_TRUE(BitBlt(b.dc(), 0, 0, 2, 2, nullptr, 0, 0, DSTINVERT));
  EXPECT_EQ(GetPixel(b.dc(), 0, 0), w);
  EXPECT_EQ(GetPixel(b.dc(), 1, 0), k);
}

// Shifts a row right by one inside the same bitmap. A plain left-to-right copy would read pixels
// it had just written and spread pixel 0 over the row, giving 0 0 0 0 instead of 0 0 1 2.
TEST(BitBlt, OverlappingBlitWithinOneBitmapReadsTheOldPixels) {
  ColorCanvas c(4, 1);
  for (int x = 0; x < 4; ++x) SetPixel(c.dc(), x, 0, RGB(x, 0, 0));
  ASSERT_TRUE(BitBlt(c.dc(), 1, 0, 3, 1, c.dc(), 0, 0, SRCCOPY));
  const COLORREF expected[] = {RGB(0, 0, 0), RGB(0, 0, 0), RGB(1, 0, 0), RGB(2, 0, 0)};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(c.dc(), x, 0), expected[x]) << x;
  // Parts of the source outside its bitmap leave the destination alone.
  ColorCanvas d(2, 1);
  d.Fill(RGB(7, 7, 7));
  // Source column 3 is the last one and holds 2 after the shift; column 4 does not exist, so the
  // second destination pixel keeps its 7s.
  ASSERT_TRUE(BitBlt(d.dc(), 0, 0, 2, 1, c.dc(), 3, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(d.dc(), 0, 0), RGB(2, 0, 0));
  EXPECT_EQ(GetPixel(d.dc(), 1, 0), RGB(7, 7, 7));
}

TEST(CreateBitmap, TakesRowsPaddedTo16Bits) {
  // 3 x 2 monochrome: rows 101, 010 (MSB first, two bytes per row).
  const BYTE mono_bits[] = {0xA0, 0x00, 0x40, 0x00};
  // 0xA0 is 1010 0000, giving 1 0 1, and 0x40 is 0100 0000, giving 0 1 0. Three pixels fit in one
  // byte, but the second row still starts at byte 2.
  HBITMAP mono = CreateBitmap(3, 2, 1, 1, mono_bits);
  const DWORD color_bits[] = {0x00FF0000u, 0x0000FF00u};  // 0x00RRGGBB
  HBITMAP color = CreateBitmap(2, 1, 1, 32, color_bits);
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(color, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ stock = SelectObject(dc, mono);
  const COLORREF w = RGB(255, 255, 255), k = RGB(0, 0, 0);
  const COLORREF expected[2][3] = {{w, k, w}, {k, w, k}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(GetPixel(dc, x, y), expected[y][x]) << x << y;
  SelectObject(dc, color);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 255, 0));
  SelectObject(dc, stock);
  DeleteDC(dc);
  DeleteObject(mono);
  DeleteObject(color);
}

// The origin moves DC coordinates onto the surface, while the clip rectangle is given in surface
// coordinates with right and bottom exclusive. The two are separate, so a caller must pass both
// consistently.
TEST(SurfaceDc, DrawsAtItsOriginInsideItsClip) {
  auto surface = std::make_shared<winplat::gdi::Surface>(10, 10, winplat::gdi::PixelFormat::Color);
  // A child at (2,3) of size 4 x 4.
  HDC dc = winplat::gdi::CreateSurfaceDC(surface, POINT{2, 3}, RECT{2, 3, 6, 7});
  ASSERT_NE(dc, nullptr);
  RECT big{-100, -100, 100, 100};
  ASSERT_EQ(FillRect(dc, &big, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)), 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(surface->At(x, y), (x >= 2 && x < 6 && y >= 3 && y < 7) ? 0xFFFFFFu : 0u) << x << "," << y;
  // DC pixel 0,0 is surface pixel 2,3, as the next check shows.
  EXPECT_EQ(SetPixel(dc, 0, 0, RGB(255, 0, 0)), RGB(255, 0, 0));
  EXPECT_EQ(surface->At(2, 3), 0xFF0000u);  // 0x00RRGGBB in the surface
  // DC pixel 4,0 would be surface column 6, the first one past the clip, so it cannot be read
  // although the surface has it.
  EXPECT_EQ(GetPixel(dc, 4, 0), CLR_INVALID);
  EXPECT_EQ(winplat::gdi::SurfaceOfDC(dc), surface);
  // The window shrinks under a live DC: drawing keeps to what is left.
  winplat::gdi::ResizeSurface(*surface, 12, 4, 0x123456u);
  // The clip still says rows 3 to 6, but the surface now ends after row 3, so black covers just
  // columns 2 to 5 of that row. The two added columns, 10 and 11, keep the fill colour given to
  // the resize.
  ASSERT_EQ(FillRect(dc, &big, reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1)), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(surface->At(x, y), x >= 10 ? 0x123456u : 0u) << x << "," << y;
  EXPECT_FALSE(DeleteDC(dc));  // a window's DC is released, not deleted
  // A surface DC is bound to its surface, so selecting another bitmap into it fails.
  EXPECT_EQ(SelectObject(dc, CreateCompatibleBitmap(nullptr, 1, 1)), nullptr);
  EXPECT_TRUE(winplat::gdi::ReleaseSurfaceDC(dc));
  // The first release ended the handle, so a second one is refused.
  EXPECT_FALSE(winplat::gdi::ReleaseSurfaceDC(dc));
  EXPECT_EQ(winplat::gdi::CreateSurfaceDC(nullptr, POINT{0, 0}, RECT{0, 0, 1, 1}), nullptr);
}

// The expected numbers rest on a fixed cell of 6 x 13 pixels. "I." takes columns 0 to 11, so ink
// left of column 6 belongs to the I, ink from there on to the dot, and columns from 12 must stay
// white.
TEST(Text, DrawsInkInCellsAndMeasures) {
  ColorCanvas c(40, 13);
  c.Fill(RGB(255, 255, 255));
  SetTextColor(c.dc(), RGB(0, 0, 255));
  SetBkMode(c.dc(), TRANSPARENT);
  ASSERT_TRUE(TextOutA(c.dc(), 0, 0, "I.", 2));
  int ink_first = 0, ink_second = 0, other = 0;
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 40; ++x) {
      const COLORREF p = GetPixel(c.dc(), x, y);
      if (p == RGB(0, 0, 255)) {
        (x < 6 ? ink_first : ink_second)++;
      } else if (p != RGB(255, 255, 255)) {
        ++other;
      }
      if (x >= 12) {
        EXPECT_EQ(p, RGB(255, 255, 255));
      }
    }
  }
  EXPECT_GT(ink_first, ink_second);  // an I has more ink than a dot
  EXPECT_GT(ink_second, 0);
  // Glyph pixels are drawn fully in the text colour; smoothed edges would be counted here as a
  // third colour.
  EXPECT_EQ(other, 0);

  RECT r{0, 0, 60, 0};
  EXPECT_EQ(DrawTextA(c.dc(), "&Receiver Status", -1, &r, DT_CALCRECT | DT_SINGLELINE), 13);
  // "Receiver Status" has 15 characters, so the width is 90 pixels.
  EXPECT_EQ(r.right, 15 * 6);  // the prefix mark takes no cell
  RECT wrapped{0, 0, 72, 0};  // 12 cells
  // "Collecting Packets" needs 18 cells and breaks at the space; "Please wait" needs 11 and fits
  // in 12. With the explicit newline that makes three lines, 39 pixels high.
  EXPECT_EQ(DrawTextA(c.dc(), "Collecting Packets\nPlease wait", -1, &wrapped, DT_CALCRECT | DT_WORDBREAK), 3 * 13);
  RECT amp{0, 0, 100, 0};
  DrawTextA(c.dc(), "a&&b", -1, &amp, DT_CALCRECT);
  // A doubled ampersand stands for one literal character, so "a&b" measures 3 cells.
  EXPECT_EQ(amp.right, 3 * 6);
}

}  // namespace

namespace {

TEST(Threads, DrawingOnTwoThreadsKeepsEachOnesPixels) {
  // Each thread makes, draws on and deletes its own objects while the other
  // does the same; handles and pixels must never cross.
  std::atomic<int> wrong{0};
  auto worker = [&wrong](COLORREF color) {
    for (int i = 0; i < 300; ++i) {
      HDC dc = CreateCompatibleDC(nullptr);
      HBITMAP b = CreateCompatibleBitmap(nullptr, 3, 3);
      HBRUSH brush = CreateSolidBrush(color);
      HGDIOBJ old = SelectObject(dc, b);
      RECT r{0, 0, 3, 3};
      FillRect(dc, &r, brush);
      BitBlt(dc, 0, 0, 1, 1, dc, 2, 2, SRCCOPY);
      // Failures are counted in an atomic and checked once after both joins, instead of asserting
      // inside the threads.
      if (GetPixel(dc, 0, 0) != color || GetPixel(dc, 2, 2) != color) ++wrong;
      SelectObject(dc, old);
      if (!DeleteDC(dc) || !DeleteObject(b) || !DeleteObject(brush)) ++wrong;
    }
  };
  // The colours differ, so a pixel or handle taken from the other thread's objects shows as a
  // wrong colour.
  std::thread a(worker, RGB(10, 20, 30));
  std::thread b(worker, RGB(200, 100, 50));
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

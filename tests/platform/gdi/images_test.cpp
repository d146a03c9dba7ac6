// Tests of icons and bitmaps loaded from the program's resources, and icon drawing.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/gdi.h>
#include <winplat/module.h>
#include <winplat/resource.h>

#include <gtest/gtest.h>

namespace {

// Checks icons and bitmaps loaded from resources by drawing them and reading the pixels back.
// Canvas selects a new bitmap into a memory DC and fills it with kGround, a colour the icons do
// not use, so an untouched pixel can be told from a drawn one. The tests load by resource number,
// draw at an offset or a scale, and compare GetPixel with colours worked out by hand. Icon handles
// are shared and outlive DestroyIcon, while a loaded bitmap belongs to the test, which deletes it.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kLime = RGB(0, 255, 0);
constexpr COLORREF kGround = RGB(1, 2, 3);

struct Canvas {
  explicit Canvas(int size) : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(nullptr, size, size)) {
    old = SelectObject(dc, bitmap);
    HBRUSH b = CreateSolidBrush(kGround);
    RECT r{0, 0, size, size};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~Canvas() {
    // The old bitmap goes back in first, because a bitmap that is still selected cannot be
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

TEST(Icons, TransparentPixelsLeaveTheDestination) {
  HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(2));  // 2 x 2: lime diagonal
  ASSERT_NE(icon, nullptr) << GetLastError();
  Canvas c(4);
  // Width and height 0 without DI_DEFAULTSIZE mean the image's own size, so the 2 x 2 icon covers
  // 1,1 to 2,2.
  ASSERT_TRUE(DrawIconEx(c.dc, 1, 1, icon, 0, 0, 0, nullptr, DI_NORMAL));
  const COLORREF expected[4][4] = {
      {kGround, kGround, kGround, kGround},
      {kGround, kLime, kGround, kGround},
      {kGround, kGround, kLime, kGround},
      {kGround, kGround, kGround, kGround},
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(c.dc, x, y), expected[y][x]) << x << "," << y;

  // Image only: transparent pixels come out black; mask only: black and white.
  ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_IMAGE));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), kLime);
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(0, 0, 0));
  ASSERT_TRUE(DrawIconEx(c.dc, 2, 2, icon, 0, 0, 0, nullptr, DI_MASK));
  // The mask's pixel 0,0 lands at 2,2: an opaque pixel gives black, and its transparent neighbour
  // at 3,2 gives white.
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 3, 2), RGB(255, 255, 255));
}

TEST(Icons, ScaledAndPickedAtThirtyTwo) {
  HICON small = LoadIconA(nullptr, MAKEINTRESOURCEA(2));
  ASSERT_NE(small, nullptr);
  Canvas c(8);
  ASSERT_TRUE(DrawIconEx(c.dc, 0, 0, small, 8, 8, 0, nullptr, DI_NORMAL));  // each pixel becomes 4 x 4
  // Columns and rows 0 to 3 come from source index 0 and 4 to 7 from index 1, so 4,3 shows source
  // pixel 1,0, which is transparent.
  EXPECT_EQ(GetPixel(c.dc, 3, 3), kLime);
  EXPECT_EQ(GetPixel(c.dc, 4, 3), kGround);
  EXPECT_EQ(GetPixel(c.dc, 4, 4), kLime);
  EXPECT_EQ(GetPixel(c.dc, 0, 7), kGround);

  // Icon 1 has a 4 x 4 and a 32 x 32 image; the 32 x 32 one (a red frame) is used.
  HICON framed = LoadIconA(nullptr, MAKEINTRESOURCEA(1));
  ASSERT_NE(framed, nullptr);
  // Drawn at 1,1, a 32 x 32 image covers 1 to 32, so a canvas of 34 leaves a one-pixel border to
  // catch spill.
  Canvas big(34);
  ASSERT_TRUE(DrawIcon(big.dc, 1, 1, framed));
  EXPECT_EQ(GetPixel(big.dc, 0, 0), kGround);
  EXPECT_EQ(GetPixel(big.dc, 1, 1), kRed);
  EXPECT_EQ(GetPixel(big.dc, 32, 32), kRed);
  EXPECT_EQ(GetPixel(big.dc, 16, 16), kGround);  // transparent inside
  EXPECT_EQ(GetPixel(big.dc, 33, 33), kGround);
  // A small icon drawn by DrawIcon is scaled to 32 x 32.
  Canvas scaled(32);
  ASSERT_TRUE(DrawIcon(scaled.dc, 0, 0, small));
  // Each source pixel becomes 16 x 16: 15,15 ends the first lime block and 16,15 begins the
  // transparent one beside it.
  EXPECT_EQ(GetPixel(scaled.dc, 15, 15), kLime);
  EXPECT_EQ(GetPixel(scaled.dc, 16, 15), kGround);
  EXPECT_EQ(GetPixel(scaled.dc, 31, 31), kLime);
}

TEST(Icons, SharedHandlesAndErrors) {
  HICON a = LoadIconA(nullptr, MAKEINTRESOURCEA(2));
  EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2)), a);
  EXPECT_TRUE(DestroyIcon(a));
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(2)), a);  // shared icons stay
  Canvas c(2);
  EXPECT_TRUE(DrawIcon(c.dc, 0, 0, a));

  SetLastError(0);
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(3)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadIconA(nullptr, "named"), nullptr);
  SetLastError(0);
  EXPECT_FALSE(DrawIcon(c.dc, 0, 0, reinterpret_cast<HICON>(0x5500)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The icon is valid here; the negative width alone makes the call fail.
  EXPECT_FALSE(DrawIconEx(c.dc, 0, 0, a, -1, 4, 0, nullptr, DI_NORMAL));
}

TEST(Bitmaps, LoadedWithTheirPixelsEachTimeAnew) {
  HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(10));
  ASSERT_NE(b, nullptr) << GetLastError();
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(b, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 3);
  EXPECT_EQ(bm.bmHeight, 2);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  const COLORREF w = RGB(255, 255, 255), k = RGB(0, 0, 0), y = RGB(255, 255, 0);
  const COLORREF expected[2][3] = {{w, k, y}, {y, k, w}};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetPixel(dc, i, j), expected[j][i]) << i << "," << j;
  // A second load is a separate bitmap: drawing on one leaves the other.
  HBITMAP other = LoadBitmapA(nullptr, MAKEINTRESOURCEA(10));
  ASSERT_NE(other, b);
  // Only b is selected into this DC, so a pixel buffer shared with the second load would show up
  // in dc2 below.
  SetPixel(dc, 0, 0, RGB(9, 9, 9));
  HDC dc2 = CreateCompatibleDC(nullptr);
  HGDIOBJ old2 = SelectObject(dc2, other);
  EXPECT_EQ(GetPixel(dc2, 0, 0), w);
  // Both bitmaps must leave their DCs before the deletions below can be expected to succeed.
  SelectObject(dc2, old2);
  SelectObject(dc, old);
  DeleteDC(dc2);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_TRUE(DeleteObject(other));

  SetLastError(0);
  EXPECT_EQ(LoadBitmapA(nullptr, MAKEINTRESOURCEA(11)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace

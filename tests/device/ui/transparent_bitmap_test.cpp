// Tests of DrawTransparentBitmap on pixels.
#include "ui/transparent_bitmap.h"

#include "gdi/window_dc.h"

#include <winplat/gdi.h>

#include <gtest/gtest.h>

#include <memory>

using namespace recvdev;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

COLORREF Background(int x, int y) { return RGB(x * 10, y * 10, 100); }

// A 4 x 3 picture with white (the usual transparent colour), black, a near
// white and two colours.
const COLORREF kPicture[3][4] = {
    {kWhite, RGB(255, 0, 0), RGB(0, 0, 0), kWhite},
    {RGB(254, 255, 255), kWhite, RGB(0, 128, 0), kWhite},
    {kWhite, kWhite, kWhite, RGB(10, 20, 30)},
};

HBITMAP MakePicture() {
  HBITMAP b = CreateCompatibleBitmap(nullptr, 4, 3);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(dc, x, y, kPicture[y][x]);
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

class TransparentBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_surface = std::make_shared<winplat::gdi::Surface>(8, 6, winplat::gdi::PixelFormat::Color);
    m_dc = winplat::gdi::CreateSurfaceDC(m_surface, POINT{0, 0}, RECT{0, 0, 8, 6});
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) SetPixel(m_dc, x, y, Background(x, y));
    m_picture = MakePicture();
  }
  void TearDown() override {
    winplat::gdi::ReleaseSurfaceDC(m_dc);
    DeleteObject(m_picture);
  }
  std::shared_ptr<winplat::gdi::Surface> m_surface;
  HDC m_dc = nullptr;
  HBITMAP m_picture = nullptr;
};

TEST_F(TransparentBitmapTest, TransparentColourLeavesTheDestination) {
  SetBkColor(m_dc, RGB(1, 2, 3));
  SetTextColor(m_dc, RGB(4, 5, 6));
  ASSERT_TRUE(DrawTransparentBitmap(m_dc, m_picture, 3, 2, kWhite));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
      const COLORREF source = inside ? kPicture[y - 2][x - 3] : kWhite;
      const COLORREF expected = (!inside || source == kWhite) ? Background(x, y) : source;
      EXPECT_EQ(GetPixel(m_dc, x, y), expected) << x << "," << y;
    }
  }
  // The destination's colours are as they were.
  EXPECT_EQ(GetBkColor(m_dc), RGB(1, 2, 3));
  EXPECT_EQ(GetTextColor(m_dc), RGB(4, 5, 6));
}

TEST_F(TransparentBitmapTest, BitmapIsLeftUnchangedAndFree) {
  ASSERT_TRUE(DrawTransparentBitmap(m_dc, m_picture, 0, 0, kWhite));
  ASSERT_TRUE(DrawTransparentBitmap(m_dc, m_picture, 1, 1, RGB(0, 0, 0)));  // again, another colour
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m_picture);
  ASSERT_NE(old, nullptr);  // not left selected anywhere
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(dc, x, y), kPicture[y][x]) << x << "," << y;
  EXPECT_EQ(GetBkColor(dc), kWhite);
  SelectObject(dc, old);
  DeleteDC(dc);
}

TEST_F(TransparentBitmapTest, BlackAsTheTransparentColourAndClippedEdges) {
  // Drawn partly off the surface: the visible part is right, nothing breaks.
  ASSERT_TRUE(DrawTransparentBitmap(m_dc, m_picture, 6, -1, RGB(0, 0, 0)));
  EXPECT_EQ(GetPixel(m_dc, 6, 0), RGB(254, 255, 255));  // picture (0,1)
  EXPECT_EQ(GetPixel(m_dc, 7, 0), kWhite);              // picture (1,1): white is opaque now
  EXPECT_EQ(GetPixel(m_dc, 6, 1), kWhite);
  EXPECT_EQ(GetPixel(m_dc, 5, 0), Background(5, 0));
  EXPECT_EQ(GetPixel(m_dc, 6, 2), Background(6, 2));
  // A black pixel with black transparent: picture (2,0) lands off-surface; draw fully inside too.
  ASSERT_TRUE(DrawTransparentBitmap(m_dc, m_picture, 0, 2, RGB(0, 0, 0)));
  EXPECT_EQ(GetPixel(m_dc, 2, 2), Background(2, 2));
  EXPECT_EQ(GetPixel(m_dc, 1, 2), RGB(255, 0, 0));
}

TEST_F(TransparentBitmapTest, LampOnAButtonFaceOffScreenBitmap) {
  // The status lamp's drawing: fill an off-screen bitmap compatible with the
  // control with the button face, draw the lamp with white transparent, copy.
  HDC off = CreateCompatibleDC(m_dc);
  HBITMAP canvas = CreateCompatibleBitmap(m_dc, 5, 4);
  HGDIOBJ old = SelectObject(off, canvas);
  RECT r{0, 0, 5, 4};
  FillRect(off, &r, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  ASSERT_TRUE(DrawTransparentBitmap(off, m_picture, 0, 0, kWhite));
  BitBlt(m_dc, 0, 0, 5, 4, off, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(m_dc, 0, 0), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(m_dc, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(m_dc, 4, 0), GetSysColor(COLOR_BTNFACE));  // beyond the lamp
  EXPECT_EQ(GetPixel(m_dc, 0, 3), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(m_dc, 5, 0), Background(5, 0));
  SelectObject(off, old);
  DeleteDC(off);
  DeleteObject(canvas);
}

TEST_F(TransparentBitmapTest, RefusesBadHandlesAndDrawsNothing) {
  EXPECT_FALSE(DrawTransparentBitmap(m_dc, reinterpret_cast<HBITMAP>(0x4400), 0, 0, kWhite));
  EXPECT_FALSE(DrawTransparentBitmap(nullptr, m_picture, 0, 0, kWhite));
  // A bitmap held by another DC cannot be drawn from.
  HDC holder = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(holder, m_picture);
  EXPECT_FALSE(DrawTransparentBitmap(m_dc, m_picture, 0, 0, kWhite));
  SelectObject(holder, old);
  DeleteDC(holder);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(m_dc, x, y), Background(x, y));
}

}  // namespace

// Painting: update regions, WM_PAINT after other input, validation, and window DCs drawing real pixels.
#include "user_test_support.h"

#include <winplat/clock.h>
#include <winplat/gdi.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <vector>

using namespace user_test;

namespace {

// Creates small windows, invalidates or resizes them, pumps the queue, and compares the messages
// and pixels with what is expected. The fixture's three window classes differ in what WM_PAINT
// does: DefWindowProcA erases with a red brush, BluePainter fills with blue and records the
// rectangle it was given, and LazyPainter leaves the update region standing. PumpAll yields the
// order of messages, and PixelOf reads the result back through a window DC.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// Link from the free function BluePainter to the running test's m_painted. It is null outside a
// test, so the procedure checks it before recording.
std::vector<RECT>* g_painted = nullptr;

// Paints its whole client area (and beyond, to show the clip) blue.
LRESULT BluePainter(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcA(hwnd, message, wparam, lparam);
  PAINTSTRUCT paint;
  // BeginPaint validates the update region, which ends the stream of WM_PAINT; afterwards the
  // painted rectangle is found in paint.rcPaint.
  HDC dc = BeginPaint(hwnd, &paint);
  if (g_painted != nullptr) g_painted->push_back(paint.rcPaint);
  HBRUSH blue = CreateSolidBrush(kBlue);
  RECT everything{-1000, -1000, 1000, 1000};
  FillRect(dc, &everything, blue);
  DeleteObject(blue);
  EndPaint(hwnd, &paint);
  return 0;
}

// Never validates: WM_PAINT keeps coming.
LRESULT LazyPainter(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) return 0;
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

class Paint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Atom 0 means the class was not registered. A fatal failure here keeps the test body from
    // running without its classes.
    ASSERT_NE(m_plain.Atom(), 0);
    ASSERT_NE(m_blue.Atom(), 0);
    ASSERT_NE(m_lazy.Atom(), 0);
    g_painted = &m_painted;
  }
  // m_painted dies with the fixture, so the global must not keep pointing at it.
  void TearDown() override { g_painted = nullptr; }

  // Records each message number before dispatching it, until the queue is empty. PM_REMOVE does
  // not take away a WM_PAINT whose region is still invalid, so the loop ends only if the procedure
  // validates. With LazyPainter it would spin forever, which is why that class is pumped by hand.
  static std::vector<UINT> PumpAll() {
    std::vector<UINT> seen;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      seen.push_back(msg.message);
      DispatchMessageA(&msg);
    }
    return seen;
  }

  // x and y count from the window's own client origin, so one spot has different coordinates
  // through a parent and through its child.
  static COLORREF PixelOf(HWND window, int x, int y) {
    HDC dc = GetDC(window);
    const COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return color;
  }

  // Declared before m_plain because members are initialized in order: the brush must exist when
  // the class is registered with it, and it is destroyed after m_plain.
  struct Brush {
    HBRUSH handle = CreateSolidBrush(kRed);
    ~Brush() { DeleteObject(handle); }
  } m_red;
  ScopedClass m_plain{"RedBackground", DefWindowProcA, 0, m_red.handle};
  ScopedClass m_blue{"BluePainter", BluePainter};
  ScopedClass m_lazy{"LazyPainter", LazyPainter};
  std::vector<RECT> m_painted;
};

TEST_F(Paint, PaintComesAfterPostedMessagesAndStopsOnceValidated) {
  HWND window = CreateWindowExA(0, "RedBackground", "", 0, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(InvalidateRect(window, nullptr, TRUE));
  // Posted after the invalidation, so a plain first-in, first-out queue would deliver the two the
  // other way round.
  PostMessageA(window, WM_USER, 0, 0);
  EXPECT_EQ(PumpAll(), (std::vector<UINT>{WM_USER, WM_PAINT})) << "one WM_PAINT: DefWindowProcA validated";
  EXPECT_EQ(PixelOf(window, 5, 5), kRed) << "erased with the class background";
  RECT update;
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  DestroyWindow(window);
}

TEST_F(Paint, AWindowThatAppearsPaints) {
  HWND window = CreateWindowExA(0, "RedBackground", "", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  // The window was created without WS_VISIBLE, and a hidden window gets no WM_PAINT.
  EXPECT_TRUE(PumpAll().empty());
  ShowWindow(window, SW_SHOWNORMAL);
  EXPECT_EQ(PumpAll(), (std::vector<UINT>{WM_PAINT}));
  EXPECT_EQ(PixelOf(window, 7, 7), kRed);
  ShowWindow(window, SW_SHOW);
  EXPECT_TRUE(PumpAll().empty()) << "already visible: nothing to draw again";
  DestroyWindow(window);
}

TEST_F(Paint, ResizingKeepsThePixelsThatRemainAndAddsBlankOnes) {
  HWND window = CreateWindowExA(0, "RedBackground", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  InvalidateRect(window, nullptr, TRUE);
  PumpAll();
  ASSERT_EQ(PixelOf(window, 9, 9), kRed);
  // Grows from 10x10 to 20x12. Pixel (9,9) is the last one of the old surface and (19,11) the last
  // of the new; SWP_NOMOVE makes the two zeros before the size irrelevant.
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 20, 12, SWP_NOMOVE | SWP_NOZORDER));
  EXPECT_EQ(PixelOf(window, 9, 9), kRed);
  EXPECT_EQ(PixelOf(window, 19, 11), RGB(255, 255, 255));
  EXPECT_TRUE(PumpAll().empty()) << "no redraw style: nothing invalidated";
  DestroyWindow(window);
}

TEST_F(Paint, UnvalidatedPaintIsNotRemovedAndComesBack) {
  HWND window = CreateWindowExA(0, "LazyPainter", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  InvalidateRect(window, nullptr, FALSE);
  MSG msg;
  for (int round = 0; round < 3; ++round) {
    // PM_REMOVE returns the same WM_PAINT in each round, since dispatching it to LazyPainter
    // changes nothing.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) << round;
    EXPECT_EQ(msg.message, WM_PAINT);
    DispatchMessageA(&msg);
  }
  // A null rectangle validates the whole client area, and only then does the queue run dry.
  ASSERT_TRUE(ValidateRect(window, nullptr));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

TEST_F(Paint, UpdateRegionIsTheBoundingRectangleOfWhatWasInvalidated) {
  HWND window = CreateWindowExA(0, "BluePainter", "", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  RECT a{10, 10, 20, 20};
  RECT b{50, 5, 60, 15};
  RECT outside{90, 90, 200, 200};
  InvalidateRect(window, &a, FALSE);
  InvalidateRect(window, &b, FALSE);
  // The union runs from left min(10, 50, 90) = 10 and top min(10, 5, 90) = 5 to 200, 200, which
  // the 100x100 client area cuts to 100, 100.
  InvalidateRect(window, &outside, FALSE);
  ASSERT_TRUE(UpdateWindow(window)) << "UpdateWindow paints at once, without the loop";
  ASSERT_EQ(m_painted.size(), 1u);
  EXPECT_EQ(m_painted[0].left, 10);
  EXPECT_EQ(m_painted[0].top, 5);
  EXPECT_EQ(m_painted[0].right, 100) << "clipped to the client area";
  EXPECT_EQ(m_painted[0].bottom, 100);
  EXPECT_TRUE(PumpAll().empty());
  // The blue fill was clipped to the update region.
  EXPECT_EQ(PixelOf(window, 15, 15), kBlue);
  EXPECT_EQ(PixelOf(window, 5, 50), RGB(255, 255, 255)) << "outside the region: the fresh white surface";
  DestroyWindow(window);
}

TEST_F(Paint, ChildrenDrawIntoTheirParentsPixelsAtTheirOffsetClippedToThemselves) {
  HWND top = CreateWindowExA(0, "RedBackground", "", 0, 0, 0, 60, 40, nullptr, nullptr, nullptr, nullptr);
  // At (20,10) with size 10x10 the child covers x 20 to 29 and y 10 to 19 of the parent. Pixels
  // (19,15), (30,15) and (25,20) lie just outside its left, right and bottom edges.
  HWND child = CreateWindowExA(0, "BluePainter", "", WS_CHILD | WS_VISIBLE, 20, 10, 10, 10, top,
                               reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  // The child was invalidated first (it was created visible), but its
  // parent paints first: otherwise the parent's background would cover it.
  InvalidateRect(top, nullptr, TRUE);  // no WS_CLIPCHILDREN: the child is invalidated too
  MSG first;
  // PumpAll returns message numbers without windows, so the receiver of the first one is checked
  // here. PM_NOREMOVE leaves it for PumpAll to count.
  ASSERT_TRUE(PeekMessageA(&first, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(first.hwnd, top);
  EXPECT_EQ(PumpAll(), (std::vector<UINT>{WM_PAINT, WM_PAINT}));
  EXPECT_EQ(PixelOf(top, 25, 15), kBlue);
  EXPECT_EQ(PixelOf(top, 19, 15), kRed);
  EXPECT_EQ(PixelOf(top, 30, 15), kRed);
  EXPECT_EQ(PixelOf(top, 25, 20), kRed);
  EXPECT_EQ(PixelOf(child, 0, 0), kBlue) << "the child's DC starts at its own origin";

  // The new bit is added to the current style, so the other style bits stay as they are.
  SetWindowLongA(top, GWL_STYLE, static_cast<LONG>(GetWindowLongA(top, GWL_STYLE) | WS_CLIPCHILDREN));
  InvalidateRect(top, nullptr, TRUE);
  EXPECT_EQ(PumpAll(), (std::vector<UINT>{WM_PAINT})) << "children clipped: only the parent paints";
  DestroyWindow(top);
}

TEST_F(Paint, InvalidationFromAnotherThreadWakesTheOwner) {
  winplat::VirtualClock clock;
  clock.Run([] {
    HWND window = CreateWindowExA(0, "LazyPainter", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Handle other = StartThread([window] {
      Sleep(1000);
      // Turns the result into the thread's exit code, which the owner checks after the wait.
      return InvalidateRect(window, nullptr, FALSE) ? DWORD{1} : DWORD{0};
    });
    MSG msg;
    // Nothing is pending for the new window, so this call blocks until the other thread
    // invalidates it. The WM_PAINT goes to the thread that created the window, not to the one that
    // called InvalidateRect.
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, WM_PAINT);
    EXPECT_EQ(msg.hwnd, window);
    WaitForSingleObject(other.get(), INFINITE);
    EXPECT_EQ(ExitCodeOf(other.get()), 1u);
    DestroyWindow(window);
  });
}

}  // namespace

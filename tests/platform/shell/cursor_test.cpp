// The cursor: system cursors, SetCursor's previous cursor, and the notices the host sees.
#include <winplat/base.h>
#include <winplat/cursor.h>
#include <winplat/host.h>
#include <winplat/sync.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Cursor, TheWaitCursorAndBackReachTheHostOncePerChange) {
  auto host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scoped(host);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_NE(arrow, wait);
  // A repeated load must give the same handle, since the checks below compare cursors by handle.
  EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);
  SetCursor(arrow);
  // Counted after the arrow is set, so it does not matter whether that first call itself produced
  // a notice.
  const std::size_t before = host->CursorNotices().size();

  // What a busy operation does: the wait cursor, then the previous one back.
  HCURSOR previous = SetCursor(wait);
  EXPECT_EQ(previous, arrow);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_EQ(SetCursor(wait), wait);  // no change, no notice
  EXPECT_EQ(SetCursor(previous), wait);
  // A null cursor counts as a change too: it returns the arrow and is reported with shape None.
  EXPECT_EQ(SetCursor(nullptr), arrow);
  SetCursor(arrow);

  const std::vector<winplat::CursorNotice> notices = host->CursorNotices();
  // Five SetCursor calls follow the baseline and the repeated wait adds nothing, which leaves
  // four. This is an ASSERT because the loop below indexes up to before + 3.
  ASSERT_EQ(notices.size(), before + 4);
  struct Expected {
    HCURSOR cursor;
    winplat::CursorShape shape;
  };
  const Expected expected[] = {{wait, winplat::CursorShape::Wait},
                               {arrow, winplat::CursorShape::Arrow},
                               {nullptr, winplat::CursorShape::None},
                               {arrow, winplat::CursorShape::Arrow}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(notices[before + i].cursor, expected[i].cursor) << i;
    EXPECT_EQ(notices[before + i].shape, expected[i].shape) << i;
    EXPECT_EQ(notices[before + i].thread_id, GetCurrentThreadId()) << i;
  }
}

TEST(Cursor, OnlySystemCursorsLoad) {
  // Cleared first, so the code read below can only come from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(32513)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The address of a local serves as a non-null instance; even a system cursor's id must fail with
  // it.
  int here = 0;
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(&here), IDC_WAIT), nullptr);
}

}  // namespace

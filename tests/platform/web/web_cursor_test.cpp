// The web desktop shows the program's wait cursor: the desktop's "cursor" follows SetCursor, and each change is a change of the page.
#include "web_test_support.h"

#include <winplat/cursor.h>

namespace web_test {
namespace {

TEST_F(WebDesktopTest, TheWaitCursorShowsAsBusyUntilTheCursorComesBack) {
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  const nlohmann::json before = Desktop();
  EXPECT_EQ(before["cursor"], "arrow");

  HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  const nlohmann::json busy = Desktop();
  EXPECT_EQ(busy["cursor"], "wait");
  EXPECT_GT(busy["change"].get<std::uint64_t>(), before["change"].get<std::uint64_t>());

  SetCursor(previous);
  const nlohmann::json after = Desktop();
  EXPECT_EQ(after["cursor"], "arrow");
  EXPECT_GT(after["change"].get<std::uint64_t>(), busy["change"].get<std::uint64_t>());

  // The page draws it as the body's state.
  auto script = Get("/assets/page.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("aria-busy"), std::string::npos);
}

}  // namespace
}  // namespace web_test

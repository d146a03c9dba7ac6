// Property sheets: pages made and freed, the notifications each button and tab sends, the page's result honoured, and the add-page collector.
#include "dialog_test_support.h"

#include <winplat/base.h>
#include <winplat/controls.h>
#include <winplat/desktop.h>
#include <winplat/propsheet.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace dialog_test;

namespace {

// Runs property sheets with scripted clicks and compares the exact order of notifications their
// pages receive. RunSheet installs a modal hook whose callback plays the user, then stays in
// PropertySheetA until the sheet ends or fails. The pages made here share PageProc, which logs to
// g_seen and takes its replies from two maps keyed by the page's lParam. The fixture empties these
// globals before each test and makes page handles, which a sheet then consumes. The tests find
// buttons, tabs and page controls through a desktop snapshot, so they see what the sheet shows at
// that moment.
constexpr WORD kPage = 210;
// Its template gives the tab text "Second" when a page passes no title. It holds control 1101
// where kPage holds 1001, which is how a test tells which page is in front.
constexpr WORD kSecondPage = 211;

// What the pages saw, as "PARAM:EVENT", and what they answer.
std::vector<std::string> g_seen;
// A page with no entry answers 0, which is PSNRET_NOERROR, because operator[] adds a zero on first
// lookup. The lookup happens at each notification, so a test can change the answer while the sheet
// is open.
std::map<LPARAM, LRESULT> g_kill_active_result;
std::map<LPARAM, LRESULT> g_apply_result;

// An unlisted code is logged as a signed number, since the PSN codes are negative when read as
// int. An unexpected notification therefore breaks the comparison of the log instead of passing
// unseen.
std::string CodeName(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return "setactive";
    case PSN_KILLACTIVE: return "killactive";
    case PSN_APPLY: return "apply";
    case PSN_RESET: return "reset";
    default: return "notify " + std::to_string(static_cast<int>(code));
  }
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      // The page record comes as the parameter; its lParam is the page's own.
      const auto* record = reinterpret_cast<const PROPSHEETPAGEA*>(lparam);
      // Later messages do not carry the page record, so the page keeps its number in its own
      // window for WM_NOTIFY and WM_DESTROY to read back.
      SetWindowLongPtrA(page, DWLP_USER, record->lParam);
      g_seen.push_back(std::to_string(record->lParam) + ":init");
      return TRUE;
    }
    case WM_NOTIFY: {
      const LPARAM param = GetWindowLongPtrA(page, DWLP_USER);
      const auto* notice = reinterpret_cast<const PSHNOTIFY*>(lparam);
      std::string seen = std::to_string(param) + ":" + CodeName(notice->hdr.code);
      // For PSN_APPLY the notice's lParam is nonzero when OK was pressed and zero for Apply, so
      // one log entry also records which button caused it.
      if (notice->hdr.code == PSN_APPLY) seen += notice->lParam ? " closing" : " staying";
      g_seen.push_back(seen);
      LRESULT result = 0;
      if (notice->hdr.code == PSN_KILLACTIVE) result = g_kill_active_result[param];
      if (notice->hdr.code == PSN_APPLY) result = g_apply_result[param];
      // A dialog procedure can't return a notification result directly. The value goes into
      // DWLP_MSGRESULT, and the TRUE below tells the dialog manager to use it; with FALSE a
      // refusal would be lost.
      SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_DESTROY:
      // The window still exists during WM_DESTROY, so the number stored at WM_INITDIALOG can still
      // be read. A page whose dialog was never created logs no destroy.
      g_seen.push_back(std::to_string(GetWindowLongPtrA(page, DWLP_USER)) + ":destroy");
      return FALSE;
    default:
      return FALSE;
  }
}

// The record as the installers fill it.
PROPSHEETPAGEA PageRecord(WORD template_id, LPARAM param, const char* title = "Port Settings") {
  PROPSHEETPAGEA page{};
  page.dwSize = PROPSHEETPAGE_RECORD_SIZE;
  // Without PSP_USETITLE the title field is ignored and the tab takes the template's caption, so a
  // null title selects that case.
  page.dwFlags = title != nullptr ? PSP_USETITLE : PSP_DEFAULT;
  page.hInstance = Program();
  page.pszTemplate = MAKEINTRESOURCEA(template_id);
  page.pszTitle = title;
  page.pfnDlgProc = PageProc;
  page.lParam = param;
  return page;
}

// The sheet's controls as a user sees them, the shown page's among them.
std::vector<winplat::ControlSnapshot> ControlsOf(HWND sheet) {
  // The snapshot may hold other windows, so the sheet is picked by its handle. If it is absent the
  // list is empty, which makes ButtonOf return null and Shows return false.
  for (const winplat::WindowSnapshot& window : winplat::SnapshotDesktop()) {
    if (window.hwnd == sheet) return window.controls;
  }
  return {};
}

// The sheet's button (or tab) whose text is `text`.
HWND ButtonOf(HWND sheet, const std::string& text) {
  // The first control with exactly this text wins, so the ampersand counts: the Apply button is
  // found as "&Apply", not "Apply".
  for (const winplat::ControlSnapshot& control : ControlsOf(sheet)) {
    if (control.text == text) return control.hwnd;
  }
  return nullptr;
}

// Looks for a control id among the visible page's controls, which tells the pages apart even when
// their titles don't help.
bool Shows(HWND sheet, LONG_PTR id) {
  for (const winplat::ControlSnapshot& control : ControlsOf(sheet)) {
    if (control.id == id) return true;
  }
  return false;
}

struct SheetRun {
  // PropertySheetA gives -1, 0 or 1 in these tests, so -2 can't be mistaken for an outcome of the
  // sheet.
  INT_PTR result = -2;
  std::string caption;
};

// Shows a sheet of `pages` and lets `user` act on it while it runs.
SheetRun RunSheet(std::vector<HPROPSHEETPAGE> pages, const std::function<void(HWND)>& user,
                  DWORD flags = PSH_PROPTITLE) {
  SheetRun run;
  // The hook has to be in place before PropertySheetA, which does not return while the sheet is
  // open. It is declared after `run`, so it is gone before the object it writes to.
  winplat::ScopedModalDialogHook hook([&](HWND sheet) {
    run.caption = TextOf(sheet);
    user(sheet);
  });
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof header;
  // PSH_PROPTITLE turns the caption "Receiver" into "Receiver Properties". PSH_PROPSHEETPAGE is
  // not set, so the header is read as holding page handles, not page records.
  header.dwFlags = flags;
  header.pszCaption = "Receiver";
  header.nPages = static_cast<UINT>(pages.size());
  header.phpage = pages.data();
  run.result = PropertySheetA(&header);
  return run;
}

class PropertySheet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log and the answers are globals and would otherwise carry over into the next test run in
    // the same process.
    g_seen.clear();
    g_kill_active_result.clear();
    g_apply_result.clear();
  }
  HPROPSHEETPAGE Page(LPARAM param, WORD template_id = kPage, const char* title = "Port Settings") {
    const PROPSHEETPAGEA record = PageRecord(template_id, param, title);
    HPROPSHEETPAGE page = CreatePropertySheetPageA(&record);
    // ASSERT can't be used in a function that returns a value, so a failed creation is recorded
    // here and the null handle still goes to the caller.
    EXPECT_NE(page, nullptr) << GetLastError();
    return page;
  }
};

TEST_F(PropertySheet, EachWayOfClosingSendsItsNotifications) {
  struct Case {
    const char* name;
    std::vector<std::string> clicks;
    INT_PTR result;
    std::vector<std::string> seen;
  };
  // The third case returns 1 although it ends with Cancel: Apply had already saved something. Its
  // log shows both halves, "apply staying" from the first click and "reset" from the second.
  const Case cases[] = {
      {"OK", {"OK"}, 1, {"7:init", "7:setactive", "7:killactive", "7:apply closing", "7:destroy"}},
      {"Cancel", {"Cancel"}, 0, {"7:init", "7:setactive", "7:reset", "7:destroy"}},
      {"Apply, then Cancel",
       {"&Apply", "Cancel"},
       1,
       {"7:init", "7:setactive", "7:killactive", "7:apply staying", "7:reset", "7:destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not once for each case, so the log has to be emptied
    // here.
    g_seen.clear();
    const SheetRun run = RunSheet({Page(7)}, [&](HWND sheet) {
      for (const std::string& text : c.clicks) {
        HWND button = ButtonOf(sheet, text);
        // A failed ASSERT leaves only this callback, not the test around it.
        ASSERT_NE(button, nullptr) << text;
        winplat::ClickButton(button);
      }
    });
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.caption, "Receiver Properties");
    EXPECT_EQ(g_seen, c.seen);
  }
}

TEST_F(PropertySheet, ANonzeroKillActiveResultKeepsTheSheetAndAppliesNothing) {
  g_kill_active_result[7] = PSNRET_INVALID_NOCHANGEPAGE;
  bool open_after_refusal = false;
  const SheetRun run = RunSheet({Page(7)}, [&](HWND sheet) {
    // Each of the three presses asks the page with killactive, but only the last is followed by an
    // apply. That is why the expected log has three killactive entries in a row and a single
    // apply.
    winplat::ClickButton(ButtonOf(sheet, "OK"));
    winplat::ClickButton(ButtonOf(sheet, "&Apply"));
    // This has to be read before the last OK, which closes the sheet.
    open_after_refusal = IsWindowVisible(sheet) != FALSE;
    // The user puts it right: the next OK goes through.
    g_kill_active_result[7] = PSNRET_NOERROR;
    winplat::ClickButton(ButtonOf(sheet, "OK"));
  });
  EXPECT_TRUE(open_after_refusal);
  EXPECT_EQ(run.result, 1);
  const std::vector<std::string> expected = {"7:init",       "7:setactive", "7:killactive", "7:killactive",
                                             "7:killactive", "7:apply closing", "7:destroy"};
  EXPECT_EQ(g_seen, expected);
}

TEST_F(PropertySheet, ARefusedApplyKeepsTheSheetOpen) {
  g_apply_result[7] = PSNRET_INVALID;
  bool open = false;
  const SheetRun run = RunSheet({Page(7)}, [&](HWND sheet) {
    winplat::ClickButton(ButtonOf(sheet, "OK"));
    open = IsWindowVisible(sheet) != FALSE;
    // Cancel sends reset without asking killactive first. The result is 0 because the refused
    // apply saved nothing.
    winplat::ClickButton(ButtonOf(sheet, "Cancel"));
  });
  EXPECT_TRUE(open);
  EXPECT_EQ(run.result, 0);
  const std::vector<std::string> expected = {"7:init", "7:setactive", "7:killactive", "7:apply closing",
                                             "7:reset", "7:destroy"};
  EXPECT_EQ(g_seen, expected);
}

TEST_F(PropertySheet, LeavingAPageAsksItAndOkAppliesEveryPageShown) {
  g_kill_active_result[1] = PSNRET_INVALID_NOCHANGEPAGE;
  bool first_kept = false;
  bool second_shown = false;
  const SheetRun run = RunSheet({Page(1), Page(2, kSecondPage, nullptr), Page(3, kSecondPage, "Never shown")},
                                [&](HWND sheet) {
                                  // Tabs carry the titles: the given one, else the template's caption.
                                  ASSERT_NE(ButtonOf(sheet, "Port Settings"), nullptr);
                                  // The third page has a tab from the start, but its dialog is
                                  // created only when first selected. Nobody selects it, so no
                                  // entry starting with "3:" may appear in the log.
                                  ASSERT_NE(ButtonOf(sheet, "Never shown"), nullptr);
                                  winplat::ClickButton(ButtonOf(sheet, "Second"));
                                  // The refused click must leave page 1's control 1001 in view and
                                  // must not bring in 1101. Once the answer changes, the same
                                  // click gives the reverse.
                                  first_kept = Shows(sheet, 1001) && !Shows(sheet, 1101);
                                  g_kill_active_result[1] = PSNRET_NOERROR;
                                  winplat::ClickButton(ButtonOf(sheet, "Second"));
                                  second_shown = Shows(sheet, 1101) && !Shows(sheet, 1001);
                                  // Only the page in front, page 2, is asked killactive. The apply
                                  // then goes to both created pages in page order, so page 1 gets
                                  // it although it is hidden.
                                  winplat::ClickButton(ButtonOf(sheet, "OK"));
                                });
  EXPECT_TRUE(first_kept);
  EXPECT_TRUE(second_shown);
  EXPECT_EQ(run.result, 1);
  const std::vector<std::string> expected = {
      "1:init",      "1:setactive",   "1:killactive",  // refused: the first page stays
      "1:killactive", "2:init",        "2:setactive",   // let go: the second comes
      "2:killactive", "1:apply closing", "2:apply closing",
      "1:destroy",   "2:destroy"};
  EXPECT_EQ(g_seen, expected);
}

TEST_F(PropertySheet, PagesAreRefusedOrFreedAsTheirHandlesSay) {
  PROPSHEETPAGEA record = PageRecord(kPage, 1);
  struct Bad {
    const char* what;
    std::function<void(PROPSHEETPAGEA&)> change;
    DWORD error;
  };
  const Bad bad[] = {
      {"size below the record", [](PROPSHEETPAGEA& p) { p.dwSize = PROPSHEETPAGE_RECORD_SIZE - 1; },
       ERROR_INVALID_PARAMETER},
      {"no procedure", [](PROPSHEETPAGEA& p) { p.pfnDlgProc = nullptr; }, ERROR_INVALID_PARAMETER},
      {"no template", [](PROPSHEETPAGEA& p) { p.pszTemplate = nullptr; }, ERROR_INVALID_PARAMETER},
      {"a callback", [](PROPSHEETPAGEA& p) { p.dwFlags |= PSP_USECALLBACK; }, ERROR_NOT_SUPPORTED},
  };
  // Each case spoils one field of a fresh copy of a good record, so the error can only come from
  // that field.
  for (const Bad& b : bad) {
    PROPSHEETPAGEA changed = record;
    b.change(changed);
    // Clears the last error so that the value checked below was set by this call and not left by
    // the previous case.
    SetLastError(0);
    EXPECT_EQ(CreatePropertySheetPageA(&changed), nullptr) << b.what;
    EXPECT_EQ(GetLastError(), b.error) << b.what;
  }
  EXPECT_EQ(CreatePropertySheetPageA(nullptr), nullptr);

  HPROPSHEETPAGE page = Page(1);
  EXPECT_TRUE(DestroyPropertySheetPage(page));
  // The first call freed the page, so its handle must now be reported as invalid and not freed
  // twice.
  EXPECT_FALSE(DestroyPropertySheetPage(page));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A sheet takes its pages whatever becomes of it: a missing template
  // fails it before it is shown, and both pages are gone.
  HPROPSHEETPAGE good = Page(1);
  // Creating the page succeeds even though the program has no template 999. The gap is found only
  // when a sheet is built from it.
  HPROPSHEETPAGE missing = Page(2, 999);
  bool shown = false;
  const SheetRun run = RunSheet({good, missing}, [&](HWND) { shown = true; });
  EXPECT_EQ(run.result, -1);
  EXPECT_FALSE(shown);
  // The sheet freed both pages when it failed, the good one included. Had it left one alive, this
  // call would succeed.
  EXPECT_FALSE(DestroyPropertySheetPage(good));
  EXPECT_FALSE(DestroyPropertySheetPage(missing));
  // A stale page, and no pages at all.
  EXPECT_EQ(RunSheet({good}, [](HWND) {}).result, -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RunSheet({}, [](HWND) {}).result, -1);
  // No page dialog was created in any of these failures, not even for the good page that stood
  // before the missing one.
  EXPECT_TRUE(g_seen.empty());
}

// A provider in the manner of the installers: one page, destroyed again
// when the host does not take it.
BOOL ProvidePage(LPFNADDPROPSHEETPAGE add_page, LPARAM value, LPARAM param, bool& destroyed) {
  const PROPSHEETPAGEA record = PageRecord(kPage, param);
  HPROPSHEETPAGE page = CreatePropertySheetPageA(&record);
  if (page == nullptr) return TRUE;
  destroyed = false;
  // A page the host accepts belongs to the host. Only a refused one is still the provider's to
  // free, and `destroyed` tells the caller which happened.
  if (!add_page(page, value)) destroyed = DestroyPropertySheetPage(page) != FALSE;
  return TRUE;
}

TEST_F(PropertySheet, TheCollectorTakesWhatProvidersAddAndShowsIt) {
  winplat::PropertyPageCollector collector;
  EXPECT_GT(collector.Value(), 0);
  EXPECT_LE(collector.Value(), 0x7FFFFFFF);  // it fits the 32 bits a provider is given
  // Starts as true so that a failed page creation, which leaves the flag untouched, fails the next
  // check.
  bool destroyed = true;
  ProvidePage(&winplat::PropertyPageCollector::AddPage, collector.Value(), 5, destroyed);
  EXPECT_FALSE(destroyed);
  ASSERT_EQ(collector.Pages().size(), 1u);

  // A value that names no collector, and a full one, take nothing.
  ProvidePage(&winplat::PropertyPageCollector::AddPage, collector.Value() + 1000, 6, destroyed);
  EXPECT_TRUE(destroyed);
  // The limit falls below the one page already held. That page stays, and only further additions
  // are refused.
  collector.LimitPages(0);
  ProvidePage(&winplat::PropertyPageCollector::AddPage, collector.Value(), 6, destroyed);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(collector.Pages().size(), 1u);

  std::string caption;
  INT_PTR result = 0;
  {
    winplat::ScopedModalDialogHook hook([&](HWND sheet) {
      caption = TextOf(sheet);
      winplat::ClickButton(ButtonOf(sheet, "OK"));
    });
    result = collector.Show(nullptr, "Corvane FLEX Receiver");
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(caption, "Corvane FLEX Receiver Properties");
  // Show handed the pages to the sheet, which freed them, so the collector must not keep their
  // handles. With none left, the second Show below fails with -1.
  EXPECT_TRUE(collector.Pages().empty());
  const std::vector<std::string> expected = {"5:init", "5:setactive", "5:killactive", "5:apply closing",
                                             "5:destroy"};
  EXPECT_EQ(g_seen, expected);
  EXPECT_EQ(collector.Show(nullptr, "Again"), -1);
}

}  // namespace

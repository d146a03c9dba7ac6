// A property sheet on the web desktop: its page's controls and OK, Cancel and Apply found by their text, clicked from the page.
#include "web_test_support.h"

#include <winplat/propsheet.h>

#include <thread>

namespace web_test {
namespace {

// Runs a one-page property sheet on the test's thread while a second thread works it over HTTP.
// The modal dialog hook starts that thread, which reads the desktop JSON, selects a port, clicks
// the check box and then clicks Apply and OK. PropertySheetA returns once the sheet has closed,
// and the thread is joined before its results are read. PortPageProc notes in g_page_seen what the
// page held at each apply, and the test compares that with the HTTP statuses and the sheet's
// result.
constexpr WORD kPageTemplate = 310;

// What the page was told, and its check box at each apply.
std::vector<std::string> g_page_seen;

INT_PTR CALLBACK PortPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SendDlgItemMessageA(page, 1001, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM1"));
    SendDlgItemMessageA(page, 1001, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM3"));
    // COM1 is selected at the start, so a COM3 seen at apply must come from the selection posted
    // by the client.
    SendDlgItemMessageA(page, 1001, CB_SETCURSEL, 0, 0);
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const auto* notice = reinterpret_cast<const PSHNOTIFY*>(lparam);
    if (notice->hdr.code == PSN_APPLY) {
      char port[8] = {};
      GetDlgItemTextA(page, 1001, port, sizeof port);
      // lParam is nonzero when the sheet closes after this apply. Apply followed by OK therefore
      // gives "apply COM3 1" and then "apply closing COM3 1".
      g_page_seen.push_back(std::string(notice->lParam ? "apply closing " : "apply ") + port + " " +
                            std::to_string(IsDlgButtonChecked(page, 1002)));
    }
    // A dialog procedure's return value only says that the message was handled. The answer to the
    // notification travels in DWLP_MSGRESULT, where PSNRET_NOERROR lets the apply go through.
    SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
    return TRUE;
  }
  return FALSE;
}

// The sheet's window in the desktop, by its title.
nlohmann::json SheetIn(const nlohmann::json& desktop) {
  for (const auto& w : desktop["windows"]) {
    if (w["title"] == "Receiver Properties") return w;
  }
  return nullptr;
}

// Gives a copy of the first control with this name, or JSON null when there is none, which
// is_object() tells apart.
nlohmann::json ControlNamed(const nlohmann::json& window, const std::string& name) {
  for (const auto& c : window["controls"]) {
    if (c["name"] == name) return c;
  }
  return nullptr;
}

TEST_F(WebDesktopTest, APropertySheetShowsItsPageAndAnswersThePage) {
  g_page_seen.clear();
  PROPSHEETPAGEA record{};
  record.dwSize = PROPSHEETPAGE_RECORD_SIZE;
  record.dwFlags = PSP_USETITLE;
  record.hInstance = GetModuleHandleA(nullptr);
  record.pszTemplate = MAKEINTRESOURCEA(kPageTemplate);
  record.pszTitle = "Port Settings";
  record.pfnDlgProc = PortPageProc;
  HPROPSHEETPAGE page = CreatePropertySheetPageA(&record);
  ASSERT_NE(page, nullptr);

  // The user, in the browser, while the sheet's own loop runs on this thread.
  nlohmann::json shown;
  // The user thread fills both shown and answers without a lock, so this thread may read them only
  // after the join.
  std::vector<std::string> answers;
  std::thread user;
  winplat::ScopedModalDialogHook hook([&](HWND) {
    user = std::thread([&] {
      shown = SheetIn(Desktop());
      if (!shown.is_object()) return;
      const nlohmann::json box = ControlNamed(shown, "Disable Device on System Suspend");
      nlohmann::json ports;
      for (const auto& c : shown["controls"]) {
        if (c["kind"] == "combobox" && c["id"] == 1001) ports = c;
      }
      auto click = [&](const nlohmann::json& control) {
        nlohmann::json input{{"window", shown["handle"]}, {"control", control["handle"]}, {"action", "click"}};
        auto res = Post("/api/input", input.dump());
        // A request without a reply still adds an entry, so the final comparison shows which step
        // failed.
        answers.push_back(res ? std::to_string(res->status) : "none");
      };
      if (ports.is_object()) {
        // Value 1 is the zero-based index of COM3, the second string added in WM_INITDIALOG.
        nlohmann::json select{{"window", shown["handle"]}, {"control", ports["handle"]}, {"action", "select"},
                              {"value", 1}};
        auto res = Post("/api/input", select.dump());
        answers.push_back(res ? std::to_string(res->status) : "none");
      }
      if (box.is_object()) click(box);
      // Apply must come before OK, because OK closes the sheet and its controls go with it.
      click(ControlNamed(shown, "Apply"));
      click(ControlNamed(shown, "OK"));
    });
  });
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof header;
  // With PSH_PROPTITLE the caption "Receiver" becomes "Receiver Properties", the title SheetIn
  // looks for.
  header.dwFlags = PSH_PROPTITLE;
  header.pszCaption = "Receiver";
  header.nPages = 1;
  header.phpage = &page;
  const INT_PTR result = PropertySheetA(&header);
  // The join comes before the fatal assertions, since leaving the function with a joinable
  // std::thread would end the program. The thread is not joinable if the hook never ran.
  if (user.joinable()) user.join();

  ASSERT_TRUE(shown.is_object()) << "no sheet on the desktop";
  EXPECT_TRUE(shown["dialog"]);
  // The page's controls stand in the sheet, where the page puts them.
  const nlohmann::json box = ControlNamed(shown, "Disable Device on System Suspend");
  ASSERT_TRUE(box.is_object());
  EXPECT_EQ(box["kind"], "checkbox");
  EXPECT_EQ(box["id"], 1002);
  EXPECT_EQ(box["units"]["x"], 4 + 17);
  EXPECT_EQ(box["units"]["y"], 22 + 98);
  EXPECT_EQ(ControlNamed(shown, "Port Settings")["kind"], "button");
  EXPECT_EQ(ControlNamed(shown, "OK")["kind"], "default-button");
  EXPECT_EQ(ControlNamed(shown, "Cancel")["kind"], "button");
  bool group = false;
  for (const auto& c : shown["controls"]) group = group || c["name"] == "Communications Port Settings";
  EXPECT_TRUE(group);

  // One status for each post, in order: the selection, the check box, Apply and OK. A combo box or
  // check box that was not found would leave the list shorter.
  EXPECT_EQ(answers, (std::vector<std::string>{"200", "200", "200", "200"}));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(g_page_seen, (std::vector<std::string>{"apply COM3 1", "apply closing COM3 1"}));
  // Closed: gone from the desktop.
  EXPECT_FALSE(SheetIn(Desktop()).is_object());
}

}  // namespace
}  // namespace web_test

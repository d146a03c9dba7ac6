// The web desktop's views and input: a dialog's controls with their names, clicks and drags on the owning thread, bad requests, boxes, tray, menus, documents.
#include "web_test_support.h"

#include <winplat/gdi.h>
#include <winplat/menu.h>
#include <winplat/resource.h>
#include <winplat/shell.h>
#include <winplat/sync.h>

#include <future>
#include <thread>

namespace web_test {
namespace {

// Drives the web desktop as a browser would, over HTTP, while the test's thread owns the windows.
// Input sent by Post reaches a window only when that thread pumps messages; the window procedures
// record what arrives, and the tests compare this record and the JSON from Desktop with what the
// page asked for. Calls that block until the page answers, such as a message box or a popup menu,
// run on a second thread while the test polls for them and replies.
TEST_F(WebDesktopTest, ADialogShowsEachControlAsItsKindWithItsName) {
  ShowDialog();
  const nlohmann::json desktop = Desktop();
  ASSERT_EQ(desktop["windows"].size(), 1u);
  const nlohmann::json& window = desktop["windows"][0];
  EXPECT_EQ(window["title"], "Web Controls");
  EXPECT_TRUE(window["dialog"]);
  EXPECT_EQ(window["size"]["width"], 160);
  EXPECT_EQ(window["size"]["height"], 110);
  struct Expected {
    LONG_PTR id;
    const char* kind;
    const char* name;
    bool enabled;
  };
  // Names such as "Icon 1025" and "Combobox 1000" are made of kind and id, for controls that have
  // nothing better to be called by.
  const Expected expected[] = {
      {1, "default-button", "OK", true},      {3, "button", "Reset Stats", true},
      {4, "button", "Off", false},            {1014, "bitmap", "Cable", true},
      {1021, "text", "Connected", true},      {1025, "icon", "Icon 1025", true},
      {1002, "checkbox", "Suspend", true},    {1047, "edit", "Granularity", true},
      {1000, "combobox", "Combobox 1000", true}, {1034, "trackbar", "Trackbar 1034", true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.id);
    const nlohmann::json c = ControlOf(desktop, e.id);
    ASSERT_TRUE(c.is_object());
    EXPECT_EQ(c["kind"], e.kind);
    EXPECT_EQ(c["name"], e.name);
    EXPECT_EQ(c["enabled"], e.enabled);
    EXPECT_TRUE(c["visible"]);
  }
  EXPECT_TRUE(ControlOf(desktop, 1)["default"]);
  const nlohmann::json ok = ControlOf(desktop, 1);
  EXPECT_EQ(ok["units"], (nlohmann::json{{"x", 20}, {"y", 90}, {"width", 50}, {"height", 14}}));
  EXPECT_EQ(ControlOf(desktop, 1002)["checked"], 1);
  // The selection counts from zero, so 1 is "19200".
  EXPECT_EQ(ControlOf(desktop, 1000)["items"], (nlohmann::json{"9600", "19200"}));
  EXPECT_EQ(ControlOf(desktop, 1000)["selection"], 1);
  EXPECT_EQ(ControlOf(desktop, 1034)["max"], 50);
  EXPECT_EQ(ControlOf(desktop, 1034)["position"], 10);
  bool group = false;
  // Looked for by kind and name instead of by id; one match among the window's controls is enough.
  for (const auto& c : window["controls"]) group = group || (c["kind"] == "groupbox" && c["name"] == "Status");
  EXPECT_TRUE(group);
  // The icon as the layer painted it.
  auto png = Get(ControlOf(desktop, 1025)["image"].get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  // The first four bytes of the PNG signature. The hex escape ends before the P, which isn't a hex
  // digit.
  EXPECT_EQ(png->body.substr(0, 4), "\x89PNG");
}

TEST_F(WebDesktopTest, HiddenThingsShowAsHiddenAndAChangeBumpsTheCounter) {
  HWND dialog = ShowDialog();
  // Read before the text is set, so the comparison proves that this change moved the counter.
  const std::uint64_t before = winplat::DesktopChangeCount();
  SetDlgItemTextA(dialog, 1021, "Cable Disconnected");
  EXPECT_GT(winplat::DesktopChangeCount(), before);
  EXPECT_EQ(ControlOf(Desktop(), 1021)["text"], "Cable Disconnected");
  // A hidden or disabled control shows so and takes no input.
  ShowWindow(GetDlgItem(dialog, 3), SW_HIDE);
  EnableWindow(GetDlgItem(dialog, 1002), FALSE);
  const nlohmann::json desktop = Desktop();
  EXPECT_FALSE(ControlOf(desktop, 3)["visible"]);
  EXPECT_FALSE(ControlOf(desktop, 1002)["enabled"]);
  // 409 and not 404: the control exists but can't be clicked in its present state.
  EXPECT_EQ(Post("/api/input", Input(3, "click"))->status, 409);
  EXPECT_EQ(Post("/api/input", Input(1002, "click"))->status, 409);
  // Gives a message queued by a refused click the chance to arrive, so that the empty record means
  // something.
  PumpAll();
  EXPECT_TRUE(SeenOf(WM_COMMAND).empty());
  ShowWindow(dialog, SW_HIDE);
  // A hidden window drops out of the list, whereas a hidden control stays listed with `visible`
  // false.
  EXPECT_TRUE(Desktop()["windows"].empty());
}

TEST_F(WebDesktopTest, InputFromThePageReachesTheDialogOnItsOwnThread) {
  HWND dialog = ShowDialog();
  const DWORD own_thread = GetCurrentThreadId();
  // Clicks: the button's WM_COMMAND; the check box also turns over.
  ASSERT_EQ(Post("/api/input", Input(3, "click"))->status, 200);
  ASSERT_EQ(Post("/api/input", Input(1002, "click"))->status, 200);
  // The dialog belongs to this thread, so the posted clicks are handled only while it pumps.
  ASSERT_TRUE(PumpUntil([] { return SeenOf(WM_COMMAND).size() == 2; }));
  // WM_COMMAND carries the control's id in the low word and the notification in the high word.
  EXPECT_EQ(LOWORD(SeenOf(WM_COMMAND)[0].wparam), 3);
  EXPECT_EQ(HIWORD(SeenOf(WM_COMMAND)[0].wparam), BN_CLICKED);
  // The box starts out checked, so one click leaves it unchecked.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1002, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  EXPECT_EQ(GetWindowThreadProcessId(dialog, nullptr), own_thread);

  // A list choice: the selection and CBN_SELCHANGE.
  Recorded().clear();
  // The dialog starts with entry 1 selected, so choosing 0 is a real change.
  ASSERT_EQ(Post("/api/input", Input(1000, "select", {{"value", 0}}))->status, 200);
  ASSERT_TRUE(PumpUntil([] { return !SeenOf(WM_COMMAND).empty(); }));
  EXPECT_EQ(HIWORD(SeenOf(WM_COMMAND)[0].wparam), CBN_SELCHANGE);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 1000, CB_GETCURSEL, 0, 0), 0);

  // A drag: tracking while it moves, position and end when let go.
  Recorded().clear();
  ASSERT_EQ(Post("/api/input", Input(1034, "track", {{"value", 20}}))->status, 200);
  ASSERT_EQ(Post("/api/input", Input(1034, "track-end", {{"value", 30}}))->status, 200);
  // Two requests make three messages: "track" gives TB_THUMBTRACK, and "track-end" gives
  // TB_THUMBPOSITION followed by TB_ENDTRACK.
  ASSERT_TRUE(PumpUntil([] { return SeenOf(WM_HSCROLL).size() == 3; }));
  const auto scroll = SeenOf(WM_HSCROLL);
  EXPECT_EQ(LOWORD(scroll[0].wparam), TB_THUMBTRACK);
  // For the thumb messages the high word holds the position.
  EXPECT_EQ(HIWORD(scroll[0].wparam), 20);
  EXPECT_EQ(LOWORD(scroll[1].wparam), TB_THUMBPOSITION);
  EXPECT_EQ(HIWORD(scroll[1].wparam), 30);
  EXPECT_EQ(LOWORD(scroll[2].wparam), TB_ENDTRACK);
  EXPECT_EQ(ControlOf(Desktop(), 1034)["position"], 30);

  // Ctrl+double-click on the icon: the dialog hears it at the icon, Ctrl held.
  Recorded().clear();
  ASSERT_EQ(Post("/api/input", Input(1025, "double-click", {{"ctrl", true}}))->status, 200);
  ASSERT_TRUE(PumpUntil([] { return !SeenOf(WM_LBUTTONDBLCLK).empty(); }));
  const Seen click = SeenOf(WM_LBUTTONDBLCLK)[0];
  EXPECT_NE(click.wparam & 0x0008, 0u);  // MK_CONTROL
  // The coordinates are signed 16-bit values; without the casts to short a negative one would come
  // out as a large positive number.
  const POINT at{static_cast<short>(LOWORD(click.lparam)), static_cast<short>(HIWORD(click.lparam))};
  // ChildWindowFromPoint takes client coordinates of the dialog, so this also shows that the point
  // wasn't given relative to the icon.
  EXPECT_EQ(ChildWindowFromPoint(dialog, at), GetDlgItem(dialog, 1025));

  // Typing replaces the edit's text, through its own checks.
  ASSERT_EQ(Post("/api/input", Input(1047, "type", {{"text", "25"}}))->status, 200);
  ASSERT_TRUE(PumpUntil([&] { return ControlOf(Desktop(), 1047)["text"] == "25"; }));

  // Escape and the close box.
  Recorded().clear();
  // Control 0 stands for none: the input goes to the window itself.
  ASSERT_EQ(Post("/api/input", Input(0, "escape"))->status, 200);
  ASSERT_EQ(Post("/api/input", Input(0, "close"))->status, 200);
  // The two requests arrive as separate messages, so the pump goes on until both are there.
  ASSERT_TRUE(PumpUntil([] { return !SeenOf(WM_COMMAND).empty() && !SeenOf(WM_CLOSE).empty(); }));
  // Escape reaches a dialog as the command IDCANCEL, just as a Cancel button would.
  EXPECT_EQ(LOWORD(SeenOf(WM_COMMAND)[0].wparam), IDCANCEL);
}

TEST_F(WebDesktopTest, BadRequestsGet4xxAndChangeNothing) {
  HWND dialog = ShowDialog();
  // Taken before the bad requests and compared at the end, so a refused choice that still moved
  // the selection would show.
  const nlohmann::json before = ControlOf(Desktop(), 1000);
  // A well-formed handle that belongs to no window, to tell "unknown" from "malformed".
  const std::string stale = HandleText(reinterpret_cast<HWND>(0x7ff10001));
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
  };
  // The statuses follow one scheme: 400 for a request that makes no sense, 404 for a target that
  // doesn't exist, 409 for one that exists but can't do this now, 413 for a body that is too
  // large. The list has two entries, so choice 2 is the first one past its end.
  const std::vector<Case> cases = {
      {"not JSON", "/api/input", "{\"window\":", 400},
      {"not an object", "/api/input", "[1,2]", 400},
      {"an unknown action", "/api/input", Input(3, "smash"), 400},
      {"no window", "/api/input", R"({"action":"click"})", 400},
      {"an unknown window", "/api/input", R"({"window":")" + stale + R"(","action":"escape"})", 404},
      {"an unknown control", "/api/input", Input(0, "click", {{"control", stale}}), 404},
      {"a control as a number", "/api/input", Input(0, "click", {{"control", 3}}), 400},
      {"a choice past the list", "/api/input", Input(1000, "select", {{"value", 2}}), 409},
      {"a choice without value", "/api/input", Input(1000, "select"), 400},
      {"a click on a disabled button", "/api/input", Input(4, "click"), 409},
      {"a click on a text", "/api/input", Input(1021, "click"), 409},
      {"a huge body", "/api/input", std::string(200 * 1024, ' '), 413},
      {"an unknown box", "/api/boxes/99", R"({"button":1})", 404},
      {"an unknown menu", "/api/menus/99", R"({"choice":0})", 404},
      {"an unknown tray icon", "/api/tray", R"({"key":5,"event":"click"})", 404},
      {"an unknown tray event", "/api/tray", R"({"key":1,"event":"kick"})", 400},
      {"an unknown document", "/api/documents/nothing", "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty body marks a GET, which only the unknown document uses.
    auto res = c.body.empty() ? Get(c.path) : Post(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  PumpAll();
  // Nothing may have reached the dialog, not even from the rows that aim at real controls.
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(ControlOf(Desktop(), 1000), before);
  EXPECT_TRUE(IsWindowVisible(dialog));
}

TEST_F(WebDesktopTest, AMessageBoxAnsweredOnThePageReturnsThatButton) {
  // MessageBoxA doesn't return until it is answered, so it runs on another thread while this one
  // plays the page.
  auto caller = std::async(std::launch::async, [] {
    return MessageBoxA(nullptr, "Reset the receiver?", "Receiver", MB_YESNOCANCEL | MB_ICONQUESTION);
  });
  nlohmann::json box;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The box appears some time after the thread starts, so the desktop is polled until it is shown,
  // for 10 s at most.
  while (box.is_null() && std::chrono::steady_clock::now() < deadline) {
    const nlohmann::json desktop = Desktop();
    for (const auto& b : desktop["boxes"]) {
      if (b["state"] == "shown") box = b;
    }
  }
  ASSERT_FALSE(box.is_null());
  EXPECT_EQ(box["caption"], "Receiver");
  EXPECT_EQ(box["text"], "Reset the receiver?");
  EXPECT_EQ(box["icon"], "question");
  EXPECT_EQ(box["buttons"].size(), 3u);
  const std::string path = "/api/boxes/" + std::to_string(box["id"].get<int>());
  // The numbers are the standard button ids: 1 is OK, 6 is Yes, 7 is No. This box offers Yes, No
  // and Cancel, so 1 is refused and the box stays open.
  EXPECT_EQ(Post(path, R"({"button":1})")->status, 400);  // OK is not one of its buttons
  EXPECT_EQ(Post(path, R"({"button":7})")->status, 200);  // No
  // Waits for the other thread, so the call has returned before the late answer is sent.
  EXPECT_EQ(caller.get(), IDNO);
  EXPECT_EQ(Post(path, R"({"button":6})")->status, 409);  // answered already
  // An answered box stays in the list with its new state.
  EXPECT_EQ(Desktop()["boxes"][0]["state"], "answered");
}

TEST_F(WebDesktopTest, AnUnansweredMessageBoxTakesTheDefaultButtonAfterTheTimeOut) {
  // Starts the host again with a time-out of 50 ms in place of the fixture's own.
  StartHost(std::chrono::milliseconds(50));
  // Can run on this thread because the time-out ends it. The second button of Yes and No is No,
  // hence IDNO.
  EXPECT_EQ(MessageBoxA(nullptr, "No browser", "Receiver", MB_YESNO | MB_DEFBUTTON2), IDNO);
  const nlohmann::json boxes = Desktop()["boxes"];
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["state"], "timed-out");
  EXPECT_EQ(boxes[0]["answer"], "No");
}

// Records only messages from WM_APP up, so those of the window's creation don't upset the counts
// below; every message still gets its default handling.
LRESULT CALLBACK TrayWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= WM_APP) Recorded().push_back({message, wparam, lparam});
  return DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(WebDesktopTest, TrayIconsMenusAndHelpAppearAndAnswer) {
  Recorded().clear();
  WNDCLASSA wc{};
  wc.lpfnWndProc = TrayWindowProc;
  wc.lpszClassName = "WebTrayTest";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "WebTrayTest", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  // Comes back as wparam of the callback message, which tells the window which icon was meant.
  data.uID = 7;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  data.uCallbackMessage = WM_APP + 1;
  data.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kIcon));
  std::snprintf(data.szTip, sizeof data.szTip, "%s", "Receiver OK");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));

  const nlohmann::json tray = Desktop()["tray"];
  ASSERT_EQ(tray.size(), 1u);
  EXPECT_EQ(tray[0]["tip"], "Receiver OK");
  auto icon = Get(tray[0]["icon"].get<std::string>());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->body.substr(0, 4), "\x89PNG");
  // The page's own icon is the same picture as the tray icon.
  EXPECT_EQ(Get("/favicon.png")->body, icon->body);

  // The key under which the page addresses the icon; it is taken from the desktop and not assumed
  // to equal uID.
  const std::string key = std::to_string(tray[0]["key"].get<int>());
  ASSERT_EQ(Post("/api/tray", R"({"key":)" + key + R"(,"event":"right-click"})")->status, 200);
  // One right-click makes two callback messages, button down and button up, with the mouse message
  // in lparam.
  ASSERT_TRUE(PumpUntil([] { return Recorded().size() == 2; }));
  EXPECT_EQ(Recorded()[0].wparam, 7u);
  EXPECT_EQ(static_cast<UINT>(Recorded()[0].lparam), WM_RBUTTONDOWN);
  EXPECT_EQ(static_cast<UINT>(Recorded()[1].lparam), WM_RBUTTONUP);

  // The tray's menu, chosen from on the page.
  HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMenu));
  // TrackPopupMenu blocks until a choice is made, so it too runs on a second thread. `menu` and
  // `window` are captured by reference and must live until choice.get() returns.
  auto choice = std::async(std::launch::async, [&] {
    // TPM_RETURNCMD makes the chosen id the return value, and TPM_NONOTIFY keeps notifications
    // from the window.
    return TrackPopupMenu(GetSubMenu(menu, 0), TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, window, nullptr);
  });
  nlohmann::json shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (shown.is_null() && std::chrono::steady_clock::now() < deadline) {
    const nlohmann::json menus = Desktop()["menus"];
    if (!menus.empty()) shown = menus[0];
  }
  ASSERT_FALSE(shown.is_null());
  EXPECT_EQ(shown["items"][0]["text"], "Receiver Status");
  EXPECT_FALSE(shown["items"][1]["enabled"]);
  const std::string path = "/api/menus/" + std::to_string(shown["id"].get<int>());
  // A refused choice leaves the menu open, so the valid one after it still counts.
  EXPECT_EQ(Post(path, R"({"choice":40002})")->status, 400);  // grayed
  EXPECT_EQ(Post(path, R"({"choice":40001})")->status, 200);
  EXPECT_EQ(choice.get(), 40001);
  // Unlike a message box, a menu leaves the list once it is answered.
  EXPECT_TRUE(Desktop()["menus"].empty());

  WinHelpA(window, "Corvane.hlp", HELP_CONTEXT, 42);
  const nlohmann::json help = Desktop()["help"];
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0]["file"], "Corvane.hlp");
  EXPECT_EQ(help[0]["topic"], 42);

  // The window and uID in `data` identify the icon to remove.
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
  EXPECT_TRUE(Desktop()["tray"].empty());
  // Destroyed only now that the thread using the menu has finished.
  DestroyMenu(menu);
  DestroyWindow(window);
}

TEST_F(WebDesktopTest, PublishedDocumentsAreListedAndServedAsPublished) {
  // Published twice under one name: the second replaces the first and raises the version to 2.
  m_host->PublishDocument("receiver", R"({"link":"up","history":[1,2]})");
  m_host->PublishDocument("receiver", R"({"link":"down"})");
  // This name, with its capitals and space, the cut-off JSON and the array after it are all
  // dropped, so the list below holds one entry.
  m_host->PublishDocument("Bad Name", R"({"a":1})");
  m_host->PublishDocument("broken", R"({"a":)");
  m_host->PublishDocument("array", R"([1,2])");
  auto list = Get("/api/documents");
  ASSERT_TRUE(list);
  // Compared as parsed JSON, so spacing and key order don't matter.
  EXPECT_EQ(nlohmann::json::parse(list->body),
            (nlohmann::json{{"documents", {{{"name", "receiver"}, {"version", 2}}}}}));
  auto doc = Get("/api/documents/receiver");
  ASSERT_TRUE(doc);
  // Compared as text: the document comes back exactly as it was published.
  EXPECT_EQ(doc->body, R"({"link":"down"})");
}

}  // namespace
}  // namespace web_test

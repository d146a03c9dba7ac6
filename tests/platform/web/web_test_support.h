// The web desktop tests' fixture: a running host, a client carrying the cookie, a dialog on the test's thread, and a message pump.
#pragma once

#include <winplat/controls.h>
#include <winplat/desktop.h>
#include <winplat/dialog.h>
#include <winplat/module.h>
#include <winplat/msg.h>
#include <winplat/web_desktop.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace web_test {

// Gives the web desktop tests a running host, an HTTP client and a dialog whose messages are
// recorded. SetUp starts the host, makes a ScopedHost for it and points the client at its port;
// Get, Post and Desktop then send requests with the token cookie and the origin. ShowDialog
// creates the dialog, and RecordingProc appends chosen messages to the process-wide Recorded list,
// which SeenOf filters. Input builds the JSON body of an action on that dialog, and PumpUntil
// delivers queued messages until the expected effect is there.
inline constexpr WORD kDialog = 300;
inline constexpr WORD kMenu = 101;
inline constexpr WORD kIcon = 101;

// The parameters are kept as raw values, so a pointer carried in lparam may no longer be valid
// when a test reads the entry.
struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// What the dialog's procedure saw. One test at a time per process.
inline std::vector<Seen>& Recorded() {
  // A static in an inline function is one object for the whole program, so each source file that
  // includes this header shares the list. It has no lock of its own.
  static std::vector<Seen> seen;
  return seen;
}

inline INT_PTR CALLBACK RecordingProc(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND || message == WM_HSCROLL || message == WM_LBUTTONDBLCLK || message == WM_CLOSE ||
      message >= WM_APP) {
    Recorded().push_back({message, wparam, lparam});
  }
  // TRUE marks WM_CLOSE as handled, which keeps the default dialog handling from turning it into
  // an IDCANCEL command.
  return message == WM_CLOSE ? TRUE : FALSE;
}

// Returns copies in order of arrival, so the result stays usable after Recorded() is cleared.
inline std::vector<Seen> SeenOf(UINT message) {
  std::vector<Seen> out;
  for (const Seen& s : Recorded()) {
    if (s.message == message) out.push_back(s);
  }
  return out;
}

// Delivers what is queued for this thread until `done` holds, waiting for
// more at most 10 s in all.
inline bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG msg{};
  while (!done()) {
    // The condition is tested before the deadline, so one that already holds succeeds without any
    // pumping.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The wait ends after 100 ms even without a message, because done() may depend on something
    // another thread changes without posting here.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  return true;
}

// Empties the queue and returns without waiting for more. Messages posted by the handlers are
// delivered too.
inline void PumpAll() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Formats a handle as lowercase hex, so 0x1A2B gives "0x1a2b". ControlOf compares this text with
// the handles in the JSON, so the two forms must agree.
inline std::string HandleText(const void* handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

class WebDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { StartHost(std::chrono::seconds(60)); }

  // A test can call this again to replace the host with one that has another timeout. The
  // assertion leaves only this function, and a failed start keeps the earlier members as they
  // were.
  void StartHost(std::chrono::milliseconds answer_timeout) {
    winplat::web::WebDesktopOptions options;
    options.announce = false;
    options.answer_timeout = answer_timeout;
    std::string error;
    std::unique_ptr<winplat::web::WebDesktop> host = winplat::web::WebDesktop::Start(options, error);
    ASSERT_TRUE(host) << error;
    m_host = std::move(host);
    // The old ScopedHost has to go before the new one is built; the assignment below alone would
    // construct the new one first.
    m_scoped.reset();
    m_scoped = std::make_unique<winplat::ScopedHost>(m_host);
    m_client = std::make_unique<httplib::Client>("127.0.0.1", Port());
    m_client->set_read_timeout(std::chrono::seconds(10));
  }

  void TearDown() override {
    // The dialog is destroyed while the scoped host is still in place. m_dialog is null in tests
    // that never called ShowDialog.
    if (m_dialog) DestroyWindow(m_dialog);
    m_scoped.reset();
  }

  int Port() const { return m_host->Port(); }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  httplib::Headers Authorized() const {
    return {{"Cookie", "winplat_desktop=" + m_host->Token()}, {"Origin", Origin()}};
  }

  httplib::Result Get(const std::string& path) { return m_client->Get(path, Authorized()); }
  httplib::Result Post(const std::string& path, const std::string& body) {
    return m_client->Post(path, Authorized(), body, "application/json");
  }
  nlohmann::json Desktop() {
    auto res = Get("/api/desktop");
    EXPECT_TRUE(res && res->status == 200);
    // With no reply the expectation fails and the caller gets JSON null instead of a parse of
    // nothing.
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
  }

  // The dialog, shown and painted, on the test's thread.
  HWND ShowDialog() {
    // Cleared before creation, so the list holds only what this dialog receives.
    Recorded().clear();
    m_dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kDialog), nullptr, RecordingProc, 0);
    EXPECT_NE(m_dialog, nullptr);
    HWND combo = GetDlgItem(m_dialog, 1000);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("9600"));
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("19200"));
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    // The low word is the minimum and the high word the maximum, so the range is 0 to 50 and the
    // position 10 below lies inside it.
    SendMessageA(GetDlgItem(m_dialog, 1034), TBM_SETRANGE, TRUE, MAKELONG(0, 50));
    SendMessageA(GetDlgItem(m_dialog, 1034), TBM_SETPOS, TRUE, 10);
    SendMessageA(GetDlgItem(m_dialog, 1002), BM_SETCHECK, BST_CHECKED, 0);
    ShowWindow(m_dialog, SW_SHOW);
    PumpAll();
    return m_dialog;
  }

  // The JSON of the dialog's control `id` as the page sees it.
  nlohmann::json ControlOf(const nlohmann::json& desktop, LONG_PTR id) {
    for (const auto& w : desktop["windows"]) {
      if (w["handle"] != HandleText(m_dialog)) continue;
      for (const auto& c : w["controls"]) {
        if (c["id"] == id) return c;
      }
    }
    return nullptr;
  }

  // Takes extra by value and adds the common fields to that copy, replacing keys of the same name.
  // A control_id of 0 leaves out "control", so the action names the window alone.
  std::string Input(LONG_PTR control_id, const std::string& action, nlohmann::json extra = nlohmann::json::object()) {
    extra["window"] = HandleText(m_dialog);
    if (control_id != 0) extra["control"] = HandleText(GetDlgItem(m_dialog, static_cast<int>(control_id)));
    extra["action"] = action;
    return extra.dump();
  }

  std::shared_ptr<winplat::web::WebDesktop> m_host;
  std::unique_ptr<winplat::ScopedHost> m_scoped;
  std::unique_ptr<httplib::Client> m_client;
  HWND m_dialog = nullptr;
};

}  // namespace web_test

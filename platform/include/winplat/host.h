// The desktop as a pluggable host: message boxes, tray icon, help, popup menus, screen and cursor.
#pragma once

#include <winplat/msg.h>
#include <winplat/types.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

namespace winplat {

struct MessageBoxRequest {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;  // MB_* bits as the caller gave them (MB_SETFOREGROUND, MB_SYSTEMMODAL, ...)
  DWORD thread_id;  // the calling thread
};

struct TrayIconRequest {
  DWORD message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE
  HWND window;
  UINT id;
  UINT flags;     // NIF_* as the caller gave them
  UINT callback_message;
  HICON icon;
  std::string tip;
};

// What the cursor shows after SetCursor.
enum class CursorShape { None, Arrow, Wait, Other };

struct CursorNotice {
  HCURSOR cursor;
  CursorShape shape;
  DWORD thread_id;  // the thread that set it
};

struct HelpRequest {
  HWND window;
  std::string file;
  UINT command;  // HELP_*
  DWORD_PTR data;
};

struct PopupMenuItem {
  UINT id;  // 0 for separators and submenus
  std::string text;
  UINT flags;  // MF_* state bits of the item
};

struct PopupMenuRequest {
  HMENU menu;
  UINT flags;  // TPM_*
  int x;
  int y;
  HWND owner;
  std::vector<PopupMenuItem> items;
};

// The desktop. One host is installed per process (SetHost); the layer calls
// it from whatever thread makes the request, so an implementation must be
// thread-safe. Calls are made without any lock of the layer held: a host may
// call back into the layer (post a message, read a window's text). A call
// blocks its caller until it returns; nothing here has a time limit.
class Host {
 public:
  virtual ~Host() = default;

  // The button chosen: one of the box's buttons (IDOK, IDCANCEL, ...).
  // Called for every valid MessageBoxA.
  virtual int ShowMessageBox(const MessageBoxRequest& request) = 0;

  // A tray icon call that the layer has checked (an add of a new icon, a
  // modify or delete of one that is up). TRUE when it was carried out.
  virtual BOOL NotifyIcon(const TrayIconRequest& request) = 0;

  // A WinHelpA request; its result is WinHelpA's.
  virtual BOOL Help(const HelpRequest& request) = 0;

  // The user's choice in a popup menu: an item id, or 0 when dismissed.
  virtual UINT TrackPopupMenu(const PopupMenuRequest& request) = 0;

  // The screen in pixels (GetSystemMetrics SM_CXSCREEN, SM_CYSCREEN).
  virtual SIZE ScreenSize() = 0;

  // The cursor on the screen (GetCursorPos).
  virtual POINT CursorPos() = 0;

  // The cursor changed (SetCursor with another cursor than the one
  // shown). Returns at once.
  virtual void CursorChanged(const CursorNotice& notice) { (void)notice; }

  // True when this host shows published documents to someone; a publisher
  // may skip work (and timers) while it is false. May change over time.
  virtual bool ShowsDocuments() { return false; }

  // Publishes or replaces the named JSON document (see PublishHostDocument).
  // Hosts that show no documents ignore it.
  virtual void PublishDocument(const std::string& name, const std::string& json) {
    (void)name;
    (void)json;
  }
};

// Installs `host` for the process and returns the previous one; null
// installs the default host. GetHost never returns null.
std::shared_ptr<Host> SetHost(std::shared_ptr<Host> host);
std::shared_ptr<Host> GetHost();

// Installs a host for a scope (a test) and puts the previous one back.
class ScopedHost {
 public:
  explicit ScopedHost(std::shared_ptr<Host> host) : m_previous(SetHost(std::move(host))) {}
  ~ScopedHost() { SetHost(std::move(m_previous)); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  std::shared_ptr<Host> m_previous;
};

// The button a message box of `type` returns when the user just accepts it:
// the one that MB_DEFBUTTONn names, or the first.
int DefaultMessageBoxResult(UINT type);

// A message box button's label: "OK", "Cancel", "Yes", ...; "?" for others.
const char* MessageBoxButtonName(int result);

// Writes message boxes to standard error as "caption: text" with the answer
// and answers with the default button. With WINPLAT_HOST_LOG set in the
// environment it also logs tray and help calls there; otherwise they succeed
// silently. Popup menus are dismissed (0). The screen is 1024 x 768 unless
// WINPLAT_SCREEN is "<width>x<height>"; the cursor is at the screen's centre.
// Making the first default host also starts the process's sleep monitor:
// when the system bus is reachable, logind's suspend and resume reach every
// top-level window as WM_POWERBROADCAST (PBT_APMSUSPEND; then
// PBT_APMRESUMEAUTOMATIC and PBT_APMRESUMESUSPEND). WINPLAT_SLEEP_MONITOR=0
// turns it off; without a bus it does nothing (one line on standard error
// with WINPLAT_HOST_LOG).
class DefaultHost : public Host {
 public:
  DefaultHost();
  int ShowMessageBox(const MessageBoxRequest& request) override;
  BOOL NotifyIcon(const TrayIconRequest& request) override;
  BOOL Help(const HelpRequest& request) override;
  UINT TrackPopupMenu(const PopupMenuRequest& request) override;
  SIZE ScreenSize() override;
  POINT CursorPos() override;

 private:
  bool m_log;
  SIZE m_screen;
};

// Records every call for tests. Message boxes take the next scripted
// answer, or the default button when none is left; tray and help calls
// answer TRUE unless a failure is scripted; popup menus take the next
// scripted choice, or 0. Thread-safe.
class RecordingHost : public Host {
 public:
  int ShowMessageBox(const MessageBoxRequest& request) override;
  BOOL NotifyIcon(const TrayIconRequest& request) override;
  BOOL Help(const HelpRequest& request) override;
  UINT TrackPopupMenu(const PopupMenuRequest& request) override;
  SIZE ScreenSize() override;
  POINT CursorPos() override;

  void CursorChanged(const CursorNotice& notice) override;

  void AnswerMessageBoxes(std::vector<int> answers);
  void ChooseMenuItems(std::vector<UINT> choices);
  // The next `count` tray calls fail.
  void FailTrayCalls(int count);
  void SetScreenSize(SIZE size);
  void SetCursorPos(POINT point);

  std::vector<MessageBoxRequest> MessageBoxes() const;
  std::vector<TrayIconRequest> TrayCalls() const;
  std::vector<HelpRequest> HelpCalls() const;
  std::vector<PopupMenuRequest> MenuCalls() const;
  std::vector<CursorNotice> CursorNotices() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<int> m_box_answers;
  std::deque<UINT> m_menu_choices;
  int m_tray_failures = 0;
  SIZE m_screen{1024, 768};
  POINT m_cursor{512, 384};
  std::vector<MessageBoxRequest> m_boxes;
  std::vector<TrayIconRequest> m_tray;
  std::vector<HelpRequest> m_help;
  std::vector<PopupMenuRequest> m_menus;
  std::vector<CursorNotice> m_cursors;
};

// What a host calls to reach the application.

// A click on a tray icon: posts the icon's callback message (wParam the
// icon id, lParam `mouse_message`, e.g. WM_RBUTTONUP) to its window. False
// when no such icon is up.
bool DeliverTrayEvent(HWND window, UINT id, UINT mouse_message);

// Named JSON documents a process publishes for the desktop to show beside
// its windows (live statistics, plots). `name` is [a-z0-9_-]{1,32}; `json`
// is one JSON object, replacing the document of that name. Thread-safe,
// callable from any thread; returns at once.
void PublishHostDocument(const std::string& name, const std::string& json);
bool HostShowsDocuments();

// The web desktop: a host in a library of its own (libwinplat_web.so, beside
// this one) that serves the process's windows, tray icons, menus and
// message boxes as a page on 127.0.0.1. WINPLAT_HOST=web (a free port) or
// web:127.0.0.1:PORT in the environment makes it the process's host when
// the host is first asked for; when it cannot start, a line on standard
// error says why and the default host is used.
struct WebDesktopAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free one
};

// "127.0.0.1:PORT" (empty: the defaults). Any other address is refused.
bool ParseWebDesktopAddress(const std::string& text, WebDesktopAddress& address, std::string& error);

// Programs' option "--web" or "--web=127.0.0.1:PORT": sets WINPLAT_HOST so
// the web desktop becomes the host. Call before anything asks for the host.
enum class WebOption { NotIt, Taken, Bad };
WebOption TakeWebDesktopOption(const char* argument, std::string& error);

// A power event: posts WM_POWERBROADCAST (event, data) to every top-level
// window of the process. Returns the number of windows reached.
std::size_t DeliverPowerBroadcast(WPARAM event, LPARAM data);

}  // namespace winplat

#pragma GCC visibility pop

// What the web desktop keeps beside the layer's windows: tray icons, menus and message boxes waiting for the page, help notices, documents, and the change signal.
#pragma once

#include <winplat/host.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace winplat::web {

struct TrayIconView {
  int key = 0;
  HWND window = nullptr;
  UINT id = 0;
  std::string tip;
  std::uint64_t version = 0;
};

enum class BoxState { Shown, Answered, TimedOut };

struct BoxView {
  int id = 0;
  MessageBoxRequest request;
  std::vector<int> buttons;
  int default_button = 0;
  BoxState state = BoxState::Shown;
  int answer = 0;
};

struct MenuView {
  int id = 0;
  PopupMenuRequest request;
};

struct HelpView {
  std::string file;
  UINT command = 0;
  DWORD_PTR data = 0;
};

struct DocumentView {
  std::string name;
  std::uint64_t version = 0;
};

struct StateView {
  std::vector<TrayIconView> tray;
  std::vector<BoxView> boxes;  // the latest, oldest first
  std::vector<MenuView> menus;  // open ones
  std::vector<HelpView> help;  // the latest, oldest first
  std::vector<DocumentView> documents;  // by name
  CursorShape cursor = CursorShape::Arrow;  // the program's cursor: Wait while it is busy
};

// The buttons of a message box of `type`, left to right.
std::vector<int> MessageBoxButtons(UINT type);

enum class AnswerResult { Taken, Unknown, Closed, NotOffered };

// Thread-safe. Never calls the layer while its own lock is held (the
// layer's change listener takes that lock with the layer's held).
class WebDesktopState {
 public:
  explicit WebDesktopState(std::chrono::milliseconds answer_timeout);
  ~WebDesktopState();
  WebDesktopState(const WebDesktopState&) = delete;
  WebDesktopState& operator=(const WebDesktopState&) = delete;

  // Where the page is, named in what goes to standard error.
  void SetUrl(std::string url);

  // Every change the page shows: the host's own and the layer's windows.
  std::uint64_t Change() const;
  // Waits until Change() differs from `seen`, the state stops, or `limit`
  // passes; returns Change().
  std::uint64_t WaitForChange(std::uint64_t seen, std::chrono::milliseconds limit);
  // Wakes every waiter; waiting boxes take their default, menus close.
  void Stop();
  bool Stopping() const;

  // Event streams: at most `limit` at once.
  bool OpenStream(int limit);
  void CloseStream();
  int Streams() const;

  BOOL NotifyIcon(const TrayIconRequest& request);
  std::optional<TrayIconView> TrayIcon(int key) const;
  std::vector<BYTE> TrayPng(int key) const;

  int ShowMessageBox(const MessageBoxRequest& request);
  AnswerResult AnswerBox(int id, int button);

  UINT TrackPopupMenu(const PopupMenuRequest& request);
  AnswerResult AnswerMenu(int id, UINT choice);

  void Help(const HelpRequest& request);

  void SetCursor(CursorShape shape);

  void Publish(const std::string& name, const std::string& json);
  std::optional<std::string> Document(const std::string& name) const;

  StateView View() const;

 private:
  struct Tray {
    TrayIconView view;
    std::vector<BYTE> png;
  };
  struct PendingMenu {
    MenuView view;
    bool open = true;
    UINT choice = 0;
  };
  struct Doc {
    std::string json;
    std::uint64_t version = 0;
  };

  void ChangedLocked();
  void OnLayerChange();

  const std::chrono::milliseconds m_timeout;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_changes = 0;
  bool m_stopping = false;
  int m_streams = 0;
  std::string m_url;
  int m_next_key = 1;
  std::vector<Tray> m_tray;
  int m_next_box = 1;
  std::vector<BoxView> m_boxes;
  int m_next_menu = 1;
  std::vector<PendingMenu> m_menus;
  std::vector<HelpView> m_help;
  std::map<std::string, Doc> m_documents;
  CursorShape m_cursor = CursorShape::Arrow;
};

}  // namespace winplat::web

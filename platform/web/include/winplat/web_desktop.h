// The web desktop host: the process's windows, tray icons, menus and message boxes as a page served on 127.0.0.1.
#pragma once

#include <winplat/host.h>

#include <chrono>
#include <memory>
#include <string>

namespace winplat::web {

struct WebDesktopOptions {
  WebDesktopAddress address;
  // How long a message box or popup menu waits for the page before it
  // takes the default button (or is dismissed). WINPLAT_WEB_BOX_TIMEOUT
  // (seconds) sets it for hosts chosen through WINPLAT_HOST.
  std::chrono::milliseconds answer_timeout{60000};
  // Print the page's URL on standard error and keep it in a file only the
  // user can read ($XDG_RUNTIME_DIR/recvdev/, else the user's cache
  // directory), removed when the host goes.
  bool announce = true;
};

class WebDesktopState;
class WebServer;

class WebDesktop : public Host {
 public:
  // A running host, or null with `error` saying why (a refused address, a
  // port in use, no random source).
  static std::unique_ptr<WebDesktop> Start(const WebDesktopOptions& options, std::string& error);
  ~WebDesktop() override;
  WebDesktop(const WebDesktop&) = delete;
  WebDesktop& operator=(const WebDesktop&) = delete;

  int ShowMessageBox(const MessageBoxRequest& request) override;
  BOOL NotifyIcon(const TrayIconRequest& request) override;
  BOOL Help(const HelpRequest& request) override;
  UINT TrackPopupMenu(const PopupMenuRequest& request) override;
  SIZE ScreenSize() override;
  POINT CursorPos() override;
  void CursorChanged(const CursorNotice& notice) override;
  // True while at least one page has its event stream open.
  bool ShowsDocuments() override;
  void PublishDocument(const std::string& name, const std::string& json) override;

  int Port() const;
  // The page's address with the run's token: http://127.0.0.1:PORT/?token=...
  std::string Url() const;
  const std::string& Token() const;
  // Where the URL was written; empty when not announced.
  const std::string& UrlFile() const;

 private:
  WebDesktop();
  std::shared_ptr<WebDesktopState> m_state;
  std::unique_ptr<WebServer> m_server;
  std::string m_url_file;
};

}  // namespace winplat::web

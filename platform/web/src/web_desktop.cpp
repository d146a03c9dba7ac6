// The web desktop host: the Host calls answered through the page, and the factory the core layer loads it by.
#include <winplat/web_desktop.h>

#include "desktop_state.h"
#include "url_file.h"
#include "web_access.h"
#include "web_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace winplat::web {

// Joins the program's host calls to the page through one shared WebDesktopState: calls such as
// message boxes, menus and tray icons go into it, and the web server works on the same object.
// Start builds the parts in order: token, state, server, then the URL and its file. The exported C
// function at the end wraps Start for a caller that passes plain C values.
WebDesktop::WebDesktop() = default;

std::unique_ptr<WebDesktop> WebDesktop::Start(const WebDesktopOptions& options, std::string& error) {
  const std::optional<std::string> token = NewToken();
  if (!token) {
    error = "no random source for the token";
    return nullptr;
  }
  std::unique_ptr<WebDesktop> desktop(new WebDesktop());
  desktop->m_state = std::make_shared<WebDesktopState>(options.answer_timeout);
  desktop->m_server = WebServer::Start(options.address.host, options.address.port, desktop->m_state, *token, error);
  // The server has filled in the error; the half-built desktop is dropped here.
  if (!desktop->m_server) return nullptr;
  // The URL can be formed just now, since with port 0 the real port is known after binding.
  const std::string url = desktop->Url();
  desktop->m_state->SetUrl(url);
  if (options.announce) {
    std::string file_error;
    desktop->m_url_file = WriteUrlFile(url, file_error);
    std::fprintf(stderr, "desktop: %s\n", url.c_str());
    // A missing URL file is reported but does not fail the start, as the URL has gone to standard
    // error.
    if (desktop->m_url_file.empty()) std::fprintf(stderr, "desktop: no URL file (%s)\n", file_error.c_str());
  }
  return desktop;
}

WebDesktop::~WebDesktop() {
  // The server goes first: its destructor stops the state, which wakes waiting calls, and joins
  // the listening thread. The URL file is removed once nothing answers there. With no file written
  // the path is empty and the removal does nothing.
  m_server.reset();
  RemoveUrlFile(m_url_file);
}

int WebDesktop::ShowMessageBox(const MessageBoxRequest& request) { return m_state->ShowMessageBox(request); }

BOOL WebDesktop::NotifyIcon(const TrayIconRequest& request) { return m_state->NotifyIcon(request); }

BOOL WebDesktop::Help(const HelpRequest& request) {
  m_state->Help(request);
  return TRUE;
}

UINT WebDesktop::TrackPopupMenu(const PopupMenuRequest& request) { return m_state->TrackPopupMenu(request); }

SIZE WebDesktop::ScreenSize() { return SIZE{1024, 768}; }

// The middle of the fixed screen above: 1024 / 2 and 768 / 2.
POINT WebDesktop::CursorPos() { return POINT{512, 384}; }

void WebDesktop::CursorChanged(const CursorNotice& notice) { m_state->SetCursor(notice.shape); }

// An open event stream stands for a page that is looking; without one, documents have no viewer.
bool WebDesktop::ShowsDocuments() { return m_state->Streams() > 0; }

void WebDesktop::PublishDocument(const std::string& name, const std::string& json) { m_state->Publish(name, json); }

int WebDesktop::Port() const { return m_server->Port(); }

// Needs a started server for port and token. The address is fixed because WebServer::Start refuses
// other hosts.
std::string WebDesktop::Url() const {
  return "http://127.0.0.1:" + std::to_string(Port()) + "/?token=" + m_server->Token();
}

const std::string& WebDesktop::Token() const { return m_server->Token(); }

const std::string& WebDesktop::UrlFile() const { return m_url_file; }

}  // namespace winplat::web

// The core layer finds this by name when WINPLAT_HOST asks for the web desktop.
extern "C" __attribute__((visibility("default"))) winplat::Host* winplat_web_create_host(const char* address, int port,
                                                                                           char* error,
                                                                                           std::size_t error_size) {
  winplat::web::WebDesktopOptions options;
  options.address.host = address != nullptr ? address : "127.0.0.1";
  options.address.port = port;
  if (const char* seconds = std::getenv("WINPLAT_WEB_BOX_TIMEOUT")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(seconds, &end, 10);
    // The whole text must be a number: "90" gives 90 seconds, "90s" is ignored. Negative or
    // overflowing input comes out of strtoul as a huge value and fails the upper bound.
    if (*seconds != '\0' && *end == '\0' && value <= 86400) {
      options.answer_timeout = std::chrono::seconds(value);
    } else {
      std::fprintf(stderr, "winplat: WINPLAT_WEB_BOX_TIMEOUT must be seconds (0 to 86400), ignoring \"%s\"\n", seconds);
    }
  }
  std::string reason;
  std::unique_ptr<winplat::web::WebDesktop> host = winplat::web::WebDesktop::Start(options, reason);
  if (!host) {
    // snprintf cuts a long reason to the caller's buffer and still ends it with a null.
    if (error != nullptr && error_size > 0) std::snprintf(error, error_size, "%s", reason.c_str());
    return nullptr;
  }
  // Ownership passes to the caller as a raw pointer, since the function has C linkage.
  return host.release();
}

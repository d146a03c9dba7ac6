// The web desktop's routes: who may ask (token, Host, Origin), the page and its assets, JSON views, the event stream, and input.
#include "web_server.h"

#include "assets.h"
#include "desktop_json.h"
#include "web_access.h"

#include <winplat/desktop.h>
#include <winplat/msg.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace winplat::web {

namespace {

// Streams and waiting requests, plus room for the page's other requests.
constexpr std::size_t kWorkers = kMaxStreams + 8;
// The longest an idle event stream waits before it writes something; a write is also how a page
// that has gone is noticed.
constexpr auto kKeepAlive = std::chrono::seconds(1);

// Returns void, so handlers can write "return Fail(...)" to answer and leave in one statement.
void Fail(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

// Marked no-store because the same URL gives a different body as the desktop changes.
void SendJson(httplib::Response& res, const nlohmann::json& body) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

const char* ContentType(std::string_view name) {
  auto ends = [&](std::string_view suffix) {
    // The length test comes first; without it the subtraction would wrap for a name shorter than
    // the suffix.
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void SendPng(httplib::Response& res, const std::vector<BYTE>& png) {
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::string(png.begin(), png.end()), "image/png");
}

// The body as a JSON object, or null after answering 400.
std::optional<nlohmann::json> Body(const httplib::Request& req, httplib::Response& res) {
  // With exceptions turned off, malformed text yields a discarded value, which the next test turns
  // into a 400.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    Fail(res, 400, "the body must be one JSON object");
    return std::nullopt;
  }
  return body;
}

// A missing field and one of another type both give nullopt, so callers treat them alike.
std::optional<std::string> StringField(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A JSON number with a fraction, even 1.0, does not count as an integer. Callers check the range
// before narrowing the result.
std::optional<long long> IntegerField(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// At most nine digits, so the largest value, 999999999, fits an int and stoi cannot throw. The
// route patterns admit longer runs of digits, and those end as nullopt here.
std::optional<int> PathNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoi(text);
}

// Holds one stream slot, taken by OpenStream beforehand, and gives it back on destruction. It also
// keeps the state alive for as long as the stream runs.
struct StreamTicket {
  explicit StreamTicket(std::shared_ptr<WebDesktopState> s) : state(std::move(s)) {}
  ~StreamTicket() { state->CloseStream(); }
  std::shared_ptr<WebDesktopState> state;
};

// Maps the page's action word to an input kind by exact, case-sensitive match; nullopt means an
// unknown word.
std::optional<DesktopInputKind> InputKind(const std::string& action) {
  static const std::pair<const char*, DesktopInputKind> kActions[] = {
      {"click", DesktopInputKind::Click},        {"select", DesktopInputKind::Select},
      {"track", DesktopInputKind::Track},        {"track-end", DesktopInputKind::TrackEnd},
      {"type", DesktopInputKind::Type},          {"double-click", DesktopInputKind::DoubleClick},
      {"escape", DesktopInputKind::Escape},      {"close", DesktopInputKind::Close},
  };
  for (const auto& [name, kind] : kActions) {
    if (action == name) return kind;
  }
  return std::nullopt;
}

}  // namespace

WebServer::WebServer(std::shared_ptr<WebDesktopState> state, std::string token)
    : m_state(std::move(state)), m_token(std::move(token)), m_server(std::make_unique<httplib::Server>()) {}

// Sets up in a fixed order: routes, then binding, then the listening thread. On a failed bind the
// unique_ptr destroys the server, whose destructor also stops the state passed in.
std::unique_ptr<WebServer> WebServer::Start(const std::string& host, int port, std::shared_ptr<WebDesktopState> state,
                                            std::string token, std::string& error) {
  if (host != "127.0.0.1") {
    error = "the web desktop listens on 127.0.0.1 only, not \"" + host + "\"";
    return nullptr;
  }
  std::unique_ptr<WebServer> server(new WebServer(std::move(state), std::move(token)));
  httplib::Server& http = *server->m_server;
  // Each event stream occupies a worker for its whole life: with 8 streams open, 8 of the 16
  // workers remain for other requests. The pool belongs to httplib, which deletes it.
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_payload_max_length(kMaxBody);
  server->Route();
  if (port == 0) {
    server->m_port = http.bind_to_any_port(host);
    if (server->m_port <= 0) {
      error = "cannot listen on " + host;
      return nullptr;
    }
  } else {
    if (!http.bind_to_port(host, port)) {
      error = "cannot listen on " + host + ":" + std::to_string(port);
      return nullptr;
    }
    // Set before the thread starts, because the request checks read m_port to compare Host and
    // Origin.
    server->m_port = port;
  }
  // The reference stays good after the return: the httplib server lives on the heap, and the
  // destructor joins this thread before freeing it.
  server->m_thread = std::thread([&http] { http.listen_after_bind(); });
  // A stop before the loop runs would be lost and leave it listening.
  while (!http.is_running()) std::this_thread::yield();
  return server;
}

WebServer::~WebServer() {
  // The state stops first, so that event streams and other waiters wake and their workers can
  // finish; otherwise the join below could be held up by them.
  m_state->Stop();
  m_server->stop();
  // After a failed bind no thread was started, and there is nothing to join.
  if (m_thread.joinable()) m_thread.join();
}

void WebServer::Route() {
  httplib::Server& http = *m_server;
  // Handlers capture this shared pointer by value, so they hold the state themselves and do not go
  // through the server object.
  const auto state = m_state;

  // Runs ahead of the routes, so the handlers below need no access checks of their own. Handled
  // ends the request with the response set here; Unhandled lets routing go on.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // DNS rebinding: a foreign name that resolves here is not this page.
    if (!IsOwnHost(req.get_header_value("Host"), m_port)) {
      Fail(res, 403, "unknown host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Either proof is enough: the cookie for a page already opened, or the token parameter for a
    // first visit or another tool.
    const bool by_cookie = SameSecret(CookieValue(req.get_header_value("Cookie"), kCookieName), m_token);
    const bool by_token = req.has_param("token") && SameSecret(req.get_param_value("token"), m_token);
    if (!by_cookie && !by_token) {
      Fail(res, 403, "no token");
      return httplib::Server::HandlerResponse::Handled;
    }
    // GET and HEAD are let through without an Origin, which browsers often leave out on them.
    // Other methods must carry the page's own, so the handlers that change something sit behind
    // this test.
    if (req.method != "GET" && req.method != "HEAD" && !IsOwnOrigin(req.get_header_value("Origin"), m_port)) {
      Fail(res, 403, "foreign origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Trades the token in the URL for a cookie and redirects to a bare "/", so the token leaves
    // the address bar. HttpOnly hides the cookie from scripts, and SameSite=Strict keeps it off
    // requests coming from other sites. Other paths with a valid token are served directly.
    if (by_token && req.method == "GET" && req.path == "/") {
      res.set_header("Set-Cookie", std::string(kCookieName) + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto asset = [](const std::string& name, httplib::Response& res) {
    const Asset* file = FindAsset(name);
    if (file == nullptr) return Fail(res, 404, "no such file");
    // Unlike no-store, no-cache lets the browser keep a copy but makes it ask again before using
    // it.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(file->data), ContentType(file->name));
  };
  http.Get("/", [asset](const httplib::Request&, httplib::Response& res) { asset("index.html", res); });
  // The pattern has no slash, so a request names one entry for FindAsset and not a path.
  http.Get(R"(/assets/([A-Za-z0-9_.-]+))",
           [asset](const httplib::Request& req, httplib::Response& res) { asset(req.matches[1], res); });

  http.Get("/api/desktop", [state](const httplib::Request&, httplib::Response& res) {
    // The count first: a change during the snapshot makes the page fetch again.
    const std::uint64_t change = state->Change();
    SendJson(res, DesktopJson(change, SnapshotDesktop(), state->View()));
  });

  http.Get(R"(/api/windows/([0-9a-fx]+)/image\.png)", [](const httplib::Request& req, httplib::Response& res) {
    const auto handle = ParseHandle(req.matches[1]);
    // A handle that does not parse and a window without a picture both end as an empty vector,
    // hence one 404 for both.
    const std::vector<BYTE> png = handle ? DesktopWindowPng(*handle) : std::vector<BYTE>{};
    if (png.empty()) return Fail(res, 404, "no such window shown");
    SendPng(res, png);
  });

  // Shared by the two routes below. An unknown key and an icon without pixels get the same 404.
  auto tray_png = [state](int key, httplib::Response& res) {
    const std::vector<BYTE> png = state->TrayPng(key);
    if (png.empty()) return Fail(res, 404, "no such tray icon");
    SendPng(res, png);
  };
  http.Get(R"(/api/tray/(\d+)/icon\.png)", [tray_png](const httplib::Request& req, httplib::Response& res) {
    const auto key = PathNumber(req.matches[1]);
    if (!key) return Fail(res, 404, "no such tray icon");
    tray_png(*key, res);
  });
  http.Get("/favicon.png", [state, tray_png](const httplib::Request&, httplib::Response& res) {
    // The key comes from a snapshot, so the icon may be gone by the time its picture is fetched;
    // tray_png then answers 404.
    const StateView view = state->View();
    if (view.tray.empty()) return Fail(res, 404, "no tray icon");
    tray_png(view.tray.front().key, res);
  });

  http.Get("/api/events", [state](const httplib::Request&, httplib::Response& res) {
    if (!state->OpenStream(kMaxStreams)) return Fail(res, 503, "too many event streams");
    // The ticket is made after the slot is won, so a refused request gives nothing back. The
    // provider must be copyable; its copies share this one ticket, and the slot is released once,
    // with the last of them.
    auto ticket = std::make_shared<StreamTicket>(state);
    res.set_header("Cache-Control", "no-store");
    // Empty until the first event, which makes a new stream report the current count at once
    // instead of waiting for a change.
    std::optional<std::uint64_t> sent;
    // httplib calls this again and again, one chunk per call, until it returns false.
    res.set_chunked_content_provider("text/event-stream", [ticket, sent](std::size_t, httplib::DataSink& sink) mutable {
      WebDesktopState& s = *ticket->state;
      if (s.Stopping()) return false;
      std::uint64_t now = s.Change();
      // Waits just when the page is up to date. With 5 sent and the count still 5, a change within
      // the second gives "data: 6"; otherwise the keep-alive comment goes out, which event stream
      // clients ignore.
      if (sent && *sent == now) now = s.WaitForChange(*sent, kKeepAlive);
      // Asked again because a stop also ends the wait.
      if (s.Stopping()) return false;
      std::string chunk;
      if (sent && *sent == now) {
        chunk = ": keep-alive\n\n";
      } else {
        chunk = "event: change\ndata: " + std::to_string(now) + "\n\n";
        sent = now;
      }
      return sink.write(chunk.data(), chunk.size());
    });
  });

  http.Get("/api/documents", [state](const httplib::Request&, httplib::Response& res) {
    nlohmann::json list = nlohmann::json::array();
    // The loop binds to a member of the returned view, which keeps that whole temporary alive
    // until the loop ends.
    for (const DocumentView& d : state->View().documents) list.push_back({{"name", d.name}, {"version", d.version}});
    SendJson(res, {{"documents", std::move(list)}});
  });
  http.Get(R"(/api/documents/([a-z0-9_-]{1,32}))", [state](const httplib::Request& req, httplib::Response& res) {
    const auto json = state->Document(req.matches[1]);
    if (!json) return Fail(res, 404, "no such document");
    res.set_header("Cache-Control", "no-store");
    // The stored text goes out as it was published, without being parsed again.
    res.set_content(*json, "application/json");
  });

  http.Post("/api/input", [](const httplib::Request& req, httplib::Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    const auto action = StringField(*body, "action");
    // A missing action and an unknown one both leave this empty and meet the same 400 below.
    const auto kind = action ? InputKind(*action) : std::nullopt;
    const auto window_text = StringField(*body, "window");
    const auto window = window_text ? ParseHandle(*window_text) : std::nullopt;
    if (!kind || !window) return Fail(res, 400, "an input needs a window and a known action");
    DesktopInput input;
    input.kind = *kind;
    // The value is optional except for the three kinds below, but one that is given must fit an
    // int: 2147483648 is refused rather than cut. A value of another type counts as absent.
    if (const auto value = IntegerField(*body, "value")) {
      if (*value < INT32_MIN || *value > INT32_MAX) return Fail(res, 400, "value out of range");
      input.value = static_cast<int>(*value);
    } else if (input.kind == DesktopInputKind::Select || input.kind == DesktopInputKind::Track ||
               input.kind == DesktopInputKind::TrackEnd) {
      return Fail(res, 400, "this action needs an integer value");
    }
    if (input.kind == DesktopInputKind::Type) {
      const auto text = StringField(*body, "text");
      // The field must be there, though an empty string is accepted.
      if (!text) return Fail(res, 400, "typing needs a text");
      input.text = *text;
    }
    // Optional; anything but a boolean is ignored and leaves the default.
    if (auto ctrl = body->find("ctrl"); ctrl != body->end() && ctrl->is_boolean()) input.control_key = ctrl->get<bool>();
    // Only what the page shows: a window of the snapshot, a control of it.
    HWND target = *window;
    const auto windows = SnapshotDesktop();
    const auto shown = std::find_if(windows.begin(), windows.end(), [&](const WindowSnapshot& w) { return w.hwnd == *window; });
    if (shown == windows.end()) return Fail(res, 404, "no such window shown");
    // A control that is present but malformed is an error; falling back to the window would send
    // the input to the wrong target.
    if (body->contains("control")) {
      const auto control_text = StringField(*body, "control");
      const auto control = control_text ? ParseHandle(*control_text) : std::nullopt;
      if (!control) return Fail(res, 400, "control must be a handle");
      const bool known = std::any_of(shown->controls.begin(), shown->controls.end(),
                                     [&](const ControlSnapshot& c) { return c.hwnd == *control; });
      if (!known) return Fail(res, 404, "no such control in that window");
      target = *control;
    }
    // The window may have changed since the snapshot, so posting can still be refused after the
    // checks above.
    if (!PostDesktopInput(target, input)) return Fail(res, 409, "the window does not take that input now");
    SendJson(res, {{"posted", true}});
  });

  http.Post("/api/tray", [state](const httplib::Request& req, httplib::Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    const auto key = IntegerField(*body, "key");
    const auto event = StringField(*body, "event");
    // Stays empty when the event is missing or unknown, and the test below turns that into a 400.
    std::vector<UINT> messages;
    if (event == "click") messages = {WM_LBUTTONDOWN, WM_LBUTTONUP};
    else if (event == "double-click") messages = {WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    else if (event == "right-click") messages = {WM_RBUTTONDOWN, WM_RBUTTONUP};
    // The key's range is checked here because it is narrowed to an int on the next line.
    if (!key || messages.empty() || *key < 0 || *key > INT32_MAX) return Fail(res, 400, "a tray event needs a key and an event");
    const auto icon = state->TrayIcon(static_cast<int>(*key));
    if (!icon) return Fail(res, 404, "no such tray icon");
    for (UINT message : messages) {
      // Messages go out in order, press before release, and the first one refused ends the
      // request.
      if (!DeliverTrayEvent(icon->window, icon->id, message)) return Fail(res, 404, "no such tray icon");
    }
    SendJson(res, {{"posted", true}});
  });

  // Gives the box and menu routes the same status for each outcome, so the page can tell a late
  // answer (409) from a wrong one (400).
  auto answer = [](AnswerResult result, httplib::Response& res) {
    switch (result) {
      case AnswerResult::Taken: return SendJson(res, {{"answered", true}});
      case AnswerResult::Unknown: return Fail(res, 404, "no such one");
      case AnswerResult::Closed: return Fail(res, 409, "already closed");
      case AnswerResult::NotOffered: return Fail(res, 400, "not one of its choices");
    }
  };
  http.Post(R"(/api/boxes/(\d+))", [state, answer](const httplib::Request& req, httplib::Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    const auto id = PathNumber(req.matches[1]);
    const auto button = IntegerField(*body, "button");
    if (!id) return Fail(res, 404, "no such box");
    // This bound just makes the cast harmless to the value; whether the box offers that button is
    // for AnswerBox to decide.
    if (!button || *button < 0 || *button > 100) return Fail(res, 400, "an answer needs a button");
    answer(state->AnswerBox(*id, static_cast<int>(*button)), res);
  });
  http.Post(R"(/api/menus/(\d+))", [state, answer](const httplib::Request& req, httplib::Response& res) {
    const auto body = Body(req, res);
    if (!body) return;
    const auto id = PathNumber(req.matches[1]);
    const auto choice = IntegerField(*body, "choice");
    if (!id) return Fail(res, 404, "no such menu");
    // The comparison is made in 64 bits, before narrowing to UINT. Zero is a valid answer: the
    // menu was closed without a choice.
    if (!choice || *choice < 0 || *choice > UINT32_MAX) return Fail(res, 400, "a menu answer needs a choice (0: none)");
    answer(state->AnswerMenu(*id, static_cast<UINT>(*choice)), res);
  });
}

}  // namespace winplat::web

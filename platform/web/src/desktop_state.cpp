// The web desktop's own state: tray icons, message boxes and menus that wait for the page, help notices, published documents.
#include "desktop_state.h"

#include "icon_png.h"

#include <winplat/desktop.h>
#include <winplat/menu.h>
#include <winplat/shell.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace winplat::web {

namespace {

// Enough to see what happened lately; older entries go.
constexpr std::size_t kKeptBoxes = 50;
constexpr std::size_t kKeptHelp = 20;
// Limits how many different names Publish stores; names already stored can still be updated when
// the limit is reached.
constexpr std::size_t kMaxDocuments = 64;

// Expects new entries at the back and erases from the front: 52 entries with a count of 50 lose
// the first two. Erasing invalidates references into the list, so callers must not use one
// afterwards.
template <class T>
void KeepLatest(std::vector<T>& list, std::size_t count) {
  if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
}

bool ValidDocumentName(const std::string& name) {
  // Compiled once, on first use. regex_match must match the whole name, so "log.txt" and "a/b" are
  // refused rather than matched in part.
  static const std::regex pattern("[a-z0-9_-]{1,32}");
  return std::regex_match(name, pattern);
}

}  // namespace

// Gives the order in which the page lists the buttons, and also the set of answers AnswerBox
// accepts. MB_OK and unlisted types get a single OK button.
std::vector<int> MessageBoxButtons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

WebDesktopState::WebDesktopState(std::chrono::milliseconds answer_timeout) : m_timeout(answer_timeout) {
  // The listener captures `this`, so the object must stay at the same address until the destructor
  // clears it. Members are already initialised here, so a change reported at once finds a working
  // mutex.
  SetDesktopChangeListener([this] { OnLayerChange(); });
}

WebDesktopState::~WebDesktopState() { SetDesktopChangeListener({}); }

void WebDesktopState::SetUrl(std::string url) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_url = std::move(url);
}

// Leaves m_changes alone, because Change and WaitForChange add the layer's own DesktopChangeCount
// to it.
void WebDesktopState::OnLayerChange() {
  // Taken so a waiter between its check and its wait cannot miss this.
  { std::lock_guard<std::mutex> guard(m_mutex); }
  m_changed.notify_all();
}

// Call with m_mutex held, after altering anything View returns. Streams, boxes and menus all wait
// on the one condition variable, so notify_all is needed: notify_one could wake a waiter whose
// condition has not changed.
void WebDesktopState::ChangedLocked() {
  ++m_changes;
  m_changed.notify_all();
}

// Joins the host's changes and the layer's into one number: 3 here and 5 in the layer give 8.
std::uint64_t WebDesktopState::Change() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_changes + DesktopChangeCount();
}

// Returns at once if the count already differs from `seen`, so a change made between two calls is
// not lost: seen 8 with a count of 9 gives 9. After a timeout or Stop the result may equal `seen`.
std::uint64_t WebDesktopState::WaitForChange(std::uint64_t seen, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, limit, [&] { return m_stopping || m_changes + DesktopChangeCount() != seen; });
  return m_changes + DesktopChangeCount();
}

// Ends every wait: message boxes return their default, menus return 0, and WaitForChange returns.
// New streams are refused from then on.
void WebDesktopState::Stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_stopping = true;
  m_changed.notify_all();
}

bool WebDesktopState::Stopping() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_stopping;
}

// Test and increment happen under one lock, so two callers cannot both take the last place. Each
// true result must be matched by one CloseStream call, and a false one by none.
bool WebDesktopState::OpenStream(int limit) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_streams >= limit || m_stopping) return false;
  ++m_streams;
  return true;
}

void WebDesktopState::CloseStream() {
  std::lock_guard<std::mutex> guard(m_mutex);
  --m_streams;
}

int WebDesktopState::Streams() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_streams;
}

// Adds, changes or deletes an icon identified by window and id together. Adding an existing pair
// fails, as does modifying or deleting an unknown one or sending any other message.
BOOL WebDesktopState::NotifyIcon(const TrayIconRequest& request) {
  // Drawn before locking: the layer's drawing takes the layer's locks.
  std::vector<BYTE> png;
  const bool new_icon = request.message == NIM_ADD || (request.flags & NIF_ICON) != 0;
  if (new_icon && request.icon != nullptr) png = IconPng(request.icon);
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = std::find_if(m_tray.begin(), m_tray.end(),
                         [&](const Tray& t) { return t.view.window == request.window && t.view.id == request.id; });
  if (request.message == NIM_DELETE) {
    if (it == m_tray.end()) return FALSE;
    m_tray.erase(it);
    ChangedLocked();
    return TRUE;
  }
  if (request.message == NIM_ADD) {
    if (it != m_tray.end()) return FALSE;
    Tray tray;
    // Keys count up and are not handed out again after a delete, so an old icon's key does not
    // lead to a newer icon.
    tray.view.key = m_next_key++;
    tray.view.window = request.window;
    tray.view.id = request.id;
    m_tray.push_back(std::move(tray));
    // push_back may move the vector's storage, so the iterator is set again; the lines below then
    // fill in new and modified icons alike.
    it = m_tray.end() - 1;
  } else if (request.message != NIM_MODIFY || it == m_tray.end()) {
    return FALSE;
  }
  if ((request.flags & NIF_TIP) != 0 || request.message == NIM_ADD) it->view.tip = request.tip;
  // An empty picture means none was requested or drawn, and the one already stored is kept.
  if (!png.empty()) it->png = std::move(png);
  ++it->view.version;
  ChangedLocked();
  return TRUE;
}

std::optional<TrayIconView> WebDesktopState::TrayIcon(int key) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const Tray& t : m_tray) {
    if (t.view.key == key) return t.view;
  }
  return std::nullopt;
}

// Empty both for an unknown key and for an icon without a picture; TrayIcon tells the two apart.
std::vector<BYTE> WebDesktopState::TrayPng(int key) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (const Tray& t : m_tray) {
    if (t.view.key == key) return t.png;
  }
  return {};
}

// Blocks the calling thread until AnswerBox closes the box, the time runs out or Stop is called.
// The wait releases m_mutex, which is what lets AnswerBox in.
int WebDesktopState::ShowMessageBox(const MessageBoxRequest& request) {
  std::unique_lock<std::mutex> lock(m_mutex);
  BoxView box;
  box.id = m_next_box++;
  box.request = request;
  box.buttons = MessageBoxButtons(request.type);
  box.default_button = DefaultMessageBoxResult(request.type);
  // The id is kept instead of a pointer because other calls may add or trim boxes during the wait
  // and so move the entries; `find` looks it up afresh each time.
  const int id = box.id;
  m_boxes.push_back(std::move(box));
  ChangedLocked();
  // Whoever watches the program's output learns where to answer.
  std::fprintf(stderr, "%s: %s [waiting for an answer at %s]\n", request.caption.c_str(), request.text.c_str(),
               m_url.c_str());
  auto find = [&]() -> BoxView* {
    for (BoxView& b : m_boxes) {
      if (b.id == id) return &b;
    }
    return nullptr;
  };
  // A fixed deadline, so wake-ups caused by unrelated changes do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + m_timeout;
  m_changed.wait_until(lock, deadline, [&] {
    BoxView* b = find();
    // A box no longer in the list also ends the wait, and the default is then returned.
    return m_stopping || b == nullptr || b->state != BoxState::Shown;
  });
  BoxView* b = find();
  // Looks at the state rather than at how the wait ended, so an answer that arrives just as time
  // runs out still counts.
  if (b != nullptr && b->state == BoxState::Answered) return b->answer;
  // Nobody answered: an unattended process goes on as with the default host.
  const int answer = DefaultMessageBoxResult(request.type);
  if (b != nullptr) {
    // Once marked, a late AnswerBox call gets Closed and cannot contradict the result returned
    // here.
    b->state = BoxState::TimedOut;
    b->answer = answer;
    ChangedLocked();
  }
  std::fprintf(stderr, "%s: %s [%s: not answered at %s]\n", request.caption.c_str(), request.text.c_str(),
               MessageBoxButtonName(answer), m_url.c_str());
  // Comes after the last use of `b`, which trimming could leave dangling.
  KeepLatest(m_boxes, kKeptBoxes);
  return answer;
}

// The first valid answer wins. For an MB_YESNO box IDCANCEL gives NotOffered and the box stays
// open; IDYES gives Taken, and a second answer then gives Closed.
AnswerResult WebDesktopState::AnswerBox(int id, int button) {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (BoxView& b : m_boxes) {
    if (b.id != id) continue;
    if (b.state != BoxState::Shown) return AnswerResult::Closed;
    if (std::find(b.buttons.begin(), b.buttons.end(), button) == b.buttons.end()) return AnswerResult::NotOffered;
    b.state = BoxState::Answered;
    b.answer = button;
    ChangedLocked();
    // May erase or move the entry `b` refers to, so the function returns without touching it or
    // the loop again.
    KeepLatest(m_boxes, kKeptBoxes);
    return AnswerResult::Taken;
  }
  return AnswerResult::Unknown;
}

// Waits like ShowMessageBox, but returns 0 when nothing was chosen, and removes its entry
// afterwards instead of keeping it as history.
UINT WebDesktopState::TrackPopupMenu(const PopupMenuRequest& request) {
  std::unique_lock<std::mutex> lock(m_mutex);
  PendingMenu menu;
  menu.view.id = m_next_menu++;
  menu.view.request = request;
  const int id = menu.view.id;
  m_menus.push_back(std::move(menu));
  ChangedLocked();
  // The result is used without a check for end() because only this call erases its own entry. It
  // is searched for again each time, since other menus coming and going can move it.
  auto find = [&] {
    return std::find_if(m_menus.begin(), m_menus.end(), [&](const PendingMenu& m) { return m.view.id == id; });
  };
  const auto deadline = std::chrono::steady_clock::now() + m_timeout;
  m_changed.wait_until(lock, deadline, [&] { return m_stopping || !find()->open; });
  auto it = find();
  // Still open means the wait ended by timeout or Stop. The choice is copied out before the entry
  // is erased.
  const UINT choice = it->open ? 0 : it->choice;
  m_menus.erase(it);
  ChangedLocked();
  return choice;
}

AnswerResult WebDesktopState::AnswerMenu(int id, UINT choice) {
  std::lock_guard<std::mutex> guard(m_mutex);
  for (PendingMenu& m : m_menus) {
    if (m.view.id != id) continue;
    if (!m.open) return AnswerResult::Closed;
    // Zero dismisses the menu and needs no matching item; any other choice must be an item that
    // can be picked.
    if (choice != 0) {
      const auto& items = m.view.request.items;
      const bool offered = std::any_of(items.begin(), items.end(), [&](const PopupMenuItem& item) {
        return item.id == choice && (item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP)) == 0;
      });
      if (!offered) return AnswerResult::NotOffered;
    }
    // The entry stays in the list for the waiting TrackPopupMenu call to read and erase; until
    // then View leaves it out.
    m.open = false;
    m.choice = choice;
    ChangedLocked();
    return AnswerResult::Taken;
  }
  return AnswerResult::Unknown;
}

void WebDesktopState::Help(const HelpRequest& request) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_help.push_back(HelpView{request.file, request.command, request.data});
  KeepLatest(m_help, kKeptHelp);
  ChangedLocked();
}

void WebDesktopState::SetCursor(CursorShape shape) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Setting the same shape again must not raise the change count, or every repeat would wake the
  // waiting streams for nothing.
  if (m_cursor == shape) return;
  m_cursor = shape;
  ChangedLocked();
}

// Refusals are not reported to the caller. Checking and parsing happen before the lock is taken,
// so a large document does not hold up other threads.
void WebDesktopState::Publish(const std::string& name, const std::string& json) {
  if (!ValidDocumentName(name)) {
    std::fprintf(stderr, "winplat: document name \"%s\" refused (a-z, 0-9, _ and -, 1 to 32)\n", name.c_str());
    return;
  }
  // The false argument turns off exceptions, so malformed text yields a discarded value, tested
  // next. An array or a bare number parses but is refused too.
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    std::fprintf(stderr, "winplat: document \"%s\" refused: not one JSON object\n", name.c_str());
    return;
  }
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_documents.find(name);
  if (it == m_documents.end()) {
    // Only a new name can be dropped here, and without a message.
    if (m_documents.size() >= kMaxDocuments) return;
    it = m_documents.emplace(name, Doc{}).first;
  }
  it->second.json = json;
  // Rises even when the same text is published again.
  ++it->second.version;
  ChangedLocked();
}

std::optional<std::string> WebDesktopState::Document(const std::string& name) const {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_documents.find(name);
  if (it == m_documents.end()) return std::nullopt;
  return it->second.json;
}

// Copies everything under one lock, so the lists belong to the same moment and can be used after
// it is released. Icon pictures and document contents are left out; TrayPng and Document return
// those.
StateView WebDesktopState::View() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  StateView view;
  for (const Tray& t : m_tray) view.tray.push_back(t.view);
  view.boxes = m_boxes;
  for (const PendingMenu& m : m_menus) {
    if (m.open) view.menus.push_back(m.view);
  }
  view.help = m_help;
  view.cursor = m_cursor;
  for (const auto& [name, doc] : m_documents) view.documents.push_back(DocumentView{name, doc.version});
  return view;
}

}  // namespace winplat::web

// The installed desktop host, the default host on standard error, and the recording host for tests.
#include "shell/sleep_monitor.h"
#include "shell/web_host_loader.h"

#include <winplat/host.h>
#include <winplat/shell.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace winplat {

namespace {

// Process singleton: the installed host.
struct HostSlot {
  // Guards only the pointer. Callers take their own shared_ptr from GetHost and call the host
  // after the lock is gone, so a host swapped out in the middle of a call lives until that call
  // returns.
  std::mutex mutex;
  std::shared_ptr<Host> host;
};

HostSlot& Slot() {
  // Allocated once and never deleted, so the slot stays usable for code that still runs during
  // static destruction at exit.
  static auto* slot = new HostSlot();
  return *slot;
}

// "<width>x<height>" with both in 1..65535; anything else is refused.
bool ParseScreen(const char* text, SIZE& size) {
  if (text == nullptr) return false;
  unsigned width = 0;
  unsigned height = 0;
  char tail = 0;
  // The extra %c catches trailing text: "800x600" converts two fields and passes, "800x600p"
  // converts three and "800x" only one, so both are refused. `size` is written only on success,
  // which lets the caller keep its preset value.
  if (std::sscanf(text, "%ux%u%c", &width, &height, &tail) != 2) return false;
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return false;
  size = SIZE{static_cast<LONG>(width), static_cast<LONG>(height)};
  return true;
}

}  // namespace

// Hands back the host that was installed, or null if there was none yet, so a caller can restore
// it later. Passing null empties the slot, and the next GetHost then creates a fresh DefaultHost.
std::shared_ptr<Host> SetHost(std::shared_ptr<Host> host) {
  HostSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  std::shared_ptr<Host> previous = std::move(slot.host);
  slot.host = std::move(host);
  return previous;
}

std::shared_ptr<Host> GetHost() {
  HostSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  if (!slot.host) {
    slot.host = HostFromEnvironment();
    // The web desktop hears suspend and resume as the default host does.
    if (slot.host) {
      StartSleepMonitor();
    } else {
      slot.host = std::make_shared<DefaultHost>();
    }
  }
  return slot.host;
}

void PublishHostDocument(const std::string& name, const std::string& json) {
  GetHost()->PublishDocument(name, json);
}

bool HostShowsDocuments() { return GetHost()->ShowsDocuments(); }

const char* MessageBoxButtonName(int result) {
  switch (result) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
  }
}

int DefaultMessageBoxResult(UINT type) {
  // Rows are indexed by the MB_ button type, from MB_OK (0) to MB_RETRYCANCEL (5), and columns by
  // button position. A 0 marks a position without a button.
  static constexpr int kButtons[][3] = {
      {IDOK, 0, 0},     {IDOK, IDCANCEL, 0}, {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},    {IDRETRY, IDCANCEL, 0},
  };
  const UINT buttons = type & MB_TYPEMASK;
  if (buttons >= std::size(kButtons)) return IDOK;
  // The default-button bits start at bit 8. MB_YESNO | MB_DEFBUTTON2 is 0x104, which gives row 4,
  // index 1 and so IDNO. With MB_DEFBUTTON3 the index is 2, where that row holds 0, so the first
  // button, IDYES, is the answer.
  const UINT index = (type & MB_DEFMASK) >> 8;
  if (index < 3 && kButtons[buttons][index] != 0) return kButtons[buttons][index];
  return kButtons[buttons][0];
}

// The environment is read once, here, so later changes to it do not affect this host.
// WINPLAT_HOST_LOG counts as set even when its value is empty.
DefaultHost::DefaultHost() : m_log(std::getenv("WINPLAT_HOST_LOG") != nullptr), m_screen{1024, 768} {
  const char* screen = std::getenv("WINPLAT_SCREEN");
  if (screen != nullptr && !ParseScreen(screen, m_screen)) {
    std::fprintf(stderr, "winplat: WINPLAT_SCREEN must be <width>x<height>, ignoring \"%s\"\n", screen);
  }
  // The desktop's sleep and wake notices: one monitor per process, which
  // posts to whatever top-level windows exist when a notice comes.
  StartSleepMonitor();
}

int DefaultHost::ShowMessageBox(const MessageBoxRequest& request) {
  const int answer = DefaultMessageBoxResult(request.type);
  std::fprintf(stderr, "%s: %s [%s]\n", request.caption.c_str(), request.text.c_str(), MessageBoxButtonName(answer));
  return answer;
}

BOOL DefaultHost::NotifyIcon(const TrayIconRequest& request) {
  if (m_log) {
    static constexpr const char* kNames[] = {"add", "modify", "delete"};
    // The names follow the values of NIM_ADD, NIM_MODIFY and NIM_DELETE: 0, 1 and 2.
    std::fprintf(stderr, "tray: %s icon %u \"%s\"\n", request.message < 3 ? kNames[request.message] : "?", request.id,
                 request.tip.c_str());
  }
  // Success makes Shell_NotifyIconA keep its own record of the icon, so later modify and delete
  // calls pass its check even though nothing is drawn.
  return TRUE;
}

BOOL DefaultHost::Help(const HelpRequest& request) {
  if (m_log) {
    std::fprintf(stderr, "help: %s command %u data %lu\n", request.file.c_str(), request.command,
                 static_cast<unsigned long>(request.data));
  }
  return TRUE;
}

// 0 means that no item was chosen.
UINT DefaultHost::TrackPopupMenu(const PopupMenuRequest&) { return 0; }

SIZE DefaultHost::ScreenSize() { return m_screen; }

POINT DefaultHost::CursorPos() { return POINT{m_screen.cx / 2, m_screen.cy / 2}; }

// Queued answers are used up in order, one per box; once they run out, the box gets the same
// default button as under DefaultHost.
int RecordingHost::ShowMessageBox(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_boxes.push_back(request);
  if (m_box_answers.empty()) return DefaultMessageBoxResult(request.type);
  const int answer = m_box_answers.front();
  m_box_answers.pop_front();
  return answer;
}

BOOL RecordingHost::NotifyIcon(const TrayIconRequest& request) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_tray.push_back(request);
  // A call that is made to fail has still been recorded above. On FALSE, Shell_NotifyIconA leaves
  // its icon table alone, so a failed add can be tried again as an add.
  if (m_tray_failures > 0) {
    --m_tray_failures;
    return FALSE;
  }
  return TRUE;
}

BOOL RecordingHost::Help(const HelpRequest& request) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_help.push_back(request);
  return TRUE;
}

UINT RecordingHost::TrackPopupMenu(const PopupMenuRequest& request) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_menus.push_back(request);
  if (m_menu_choices.empty()) return 0;
  const UINT choice = m_menu_choices.front();
  m_menu_choices.pop_front();
  return choice;
}

SIZE RecordingHost::ScreenSize() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_screen;
}

POINT RecordingHost::CursorPos() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_cursor;
}

void RecordingHost::CursorChanged(const CursorNotice& notice) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_cursors.push_back(notice);
}

// Adds to the answers still waiting instead of replacing them.
void RecordingHost::AnswerMessageBoxes(std::vector<int> answers) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_box_answers.insert(m_box_answers.end(), answers.begin(), answers.end());
}

void RecordingHost::ChooseMenuItems(std::vector<UINT> choices) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_menu_choices.insert(m_menu_choices.end(), choices.begin(), choices.end());
}

void RecordingHost::FailTrayCalls(int count) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Replaces any failures left over, so 0 ends them early.
  m_tray_failures = count;
}

void RecordingHost::SetScreenSize(SIZE size) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_screen = size;
}

void RecordingHost::SetCursorPos(POINT point) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_cursor = point;
}

// Returns a copy made under the lock, so a test can go through it while other threads keep
// recording.
std::vector<MessageBoxRequest> RecordingHost::MessageBoxes() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_boxes;
}

std::vector<CursorNotice> RecordingHost::CursorNotices() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_cursors;
}

std::vector<TrayIconRequest> RecordingHost::TrayCalls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_tray;
}

std::vector<HelpRequest> RecordingHost::HelpCalls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_help;
}

std::vector<PopupMenuRequest> RecordingHost::MenuCalls() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_menus;
}

}  // namespace winplat

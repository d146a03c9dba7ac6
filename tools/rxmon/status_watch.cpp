// The host in front of rxmon's desktop that turns the module's tray tips and worker boxes into status changes.
#include "status_watch.h"

#include <winplat/shell.h>
#include <winplat/sync.h>
#include <winplat/window.h>

namespace rxmon {

StatusWatch::StatusWatch(std::shared_ptr<winplat::Host> next, HANDLE fatal_event,
                         std::function<void(const StatusChange&)> report)
    : m_next(std::move(next)), m_fatal_event(fatal_event), m_report(std::move(report)) {}

int StatusWatch::ShowMessageBox(const winplat::MessageBoxRequest& request) {
  const int answer = m_next->ShowMessageBox(request);
  if ((request.type & MB_SYSTEMMODAL) != 0) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_fatal = request.text;
    }
    m_report({"fatal", request.text});
    SetEvent(m_fatal_event);
  }
  return answer;
}

BOOL StatusWatch::NotifyIcon(const winplat::TrayIconRequest& request) {
  const BOOL result = m_next->NotifyIcon(request);
  if (request.message == NIM_DELETE) {
    // The context has gone; the next one's first tip is news again.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_tip.clear();
    return result;
  }
  if ((request.flags & NIF_TIP) == 0) return result;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (request.tip == m_tip) return result;
    m_tip = request.tip;
  }
  m_report({"receiver", request.tip});
  return result;
}

std::string StatusWatch::TakeFatal() {
  std::lock_guard<std::mutex> guard(m_mutex);
  std::string text;
  text.swap(m_fatal);
  return text;
}

std::string StatusWatch::Receiver() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_tip;
}

}  // namespace rxmon

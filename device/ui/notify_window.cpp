// NotifyWindow: empties the message manager's queue into the client's callback on the context's thread.
#include "ui/notify_window.h"

#include "core/context_services.h"
#include "ui/receiver_panel.h"

namespace recvdev {

namespace {

constexpr DWORD kEventMessageArrived = 1;

}  // namespace

NotifyWindow::~NotifyWindow() { Close(); }

void NotifyWindow::Attach(ContextServices& context) { m_context = &context; }

DWORD NotifyWindow::Start() { return Create() ? 0 : 13; }

DWORD NotifyWindow::Stop() {
  Close();
  return 0;
}

LRESULT NotifyWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_USER) return WindowBase::OnMessage(message, wparam, lparam);
  if (wparam != 0 || m_context == nullptr || m_source == nullptr) return 0;
  // Several notes for one batch are harmless: the first empties the queue.
  while (std::unique_ptr<QueuedMessage> queued = m_source->TakeMessage()) {
    if (m_panel && queued->Info()) m_panel->RecordMessage(queued->Text(), *queued->Info());
    // Read each time: the client may register or drop its callback inside one.
    if (WirelessCallback callback = m_context->Callback()) {
      // A callback that pumps messages may deliver the next one inside it.
      const QueuedMessage* outer = m_delivering;
      m_delivering = queued.get();
      callback(m_context->CallbackValue(), kEventMessageArrived, queued->Text(), queued->Info());
      m_delivering = outer;
    }
  }
  return 0;
}

}  // namespace recvdev

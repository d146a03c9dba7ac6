// NotifyWindow: empties the message manager's queue into the client's callback on the context's thread.
#include "ui/notify_window.h"

#include "interface/device_context.h"
#include "ui/receiver_panel.h"

namespace {

constexpr DWORD kEventMessageArrived = 1;

}  // namespace

NotifyWindow::~NotifyWindow() { Close(); }

void NotifyWindow::Attach(DeviceContext& context) { m_context = &context; }

DWORD NotifyWindow::Start() { return Create() ? 0 : 13; }

DWORD NotifyWindow::Stop() {
  Close();
  return 0;
}

LRESULT NotifyWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_USER) return WindowBase::OnMessage(message, wparam, lparam);
  if (wparam != 0 || m_context == nullptr) return 0;
  // Several notes for one batch are harmless: the first empties the queue.
  while (std::unique_ptr<QueuedMessage> queued = m_context->Messages().TakeMessage()) {
    if (queued->Info()) m_context->Status().Panel().RecordMessage(queued->Text(), *queued->Info());
    // Read each time: the client may register or drop its callback inside one.
    if (WirelessCallback callback = m_context->Callback()) {
      callback(m_context->CallbackValue(), kEventMessageArrived, queued->Text(), queued->Info());
    }
  }
  return 0;
}

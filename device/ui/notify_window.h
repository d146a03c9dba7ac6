// NotifyWindow: the hidden window that calls the client's callback on the client's thread.
#pragma once

#include "core/context_component.h"
#include "delivery/queued_message.h"
#include "ui/window_base.h"

#include <winplat/types.h>

namespace recvdev {

class ContextServices;
class ReceiverPanel;

// The message manager posts WM_USER (wParam 0, lParam 0) after queueing a
// message; on that note the window empties the queue, calling the client's
// callback for each message and then deleting it. Context's thread only.
class NotifyWindow : public ContextComponent, public WindowBase {
 public:
  NotifyWindow() = default;
  ~NotifyWindow() override;

  void Attach(ContextServices& context) override;
  // Where the finished messages come from; set before Start.
  void SetMessageSource(MessageSource& source) { m_source = &source; }
  // Where each message is noted before the client gets it (the desktop's panel).
  void SetPanel(ReceiverPanel& panel) { m_panel = &panel; }
  // 0, or 13 when the window cannot be created.
  virtual DWORD Start();
  virtual DWORD Stop();

  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // While the client's callback runs: the message being delivered (its
  // network time is what GetNetworkTime answers there); null otherwise.
  const QueuedMessage* Delivering() const { return m_delivering; }

 private:
  const QueuedMessage* m_delivering = nullptr;
  ContextServices* m_context = nullptr;
  MessageSource* m_source = nullptr;
  ReceiverPanel* m_panel = nullptr;
};

}  // namespace recvdev

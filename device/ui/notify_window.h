// NotifyWindow: the hidden window that calls the client's callback on the client's thread.
#pragma once

#include "interface/context_component.h"
#include "ui/window_base.h"

#include <winplat/types.h>

class DeviceContext;

// The message manager posts WM_USER (wParam 0, lParam 0) after queueing a
// message; on that note the window empties the queue, calling the client's
// callback for each message and then deleting it. Context's thread only.
class NotifyWindow : public ContextComponent, public WindowBase {
 public:
  NotifyWindow() = default;
  ~NotifyWindow() override;

  void Attach(DeviceContext& context) override;
  // 0, or 13 when the window cannot be created.
  virtual DWORD Start();
  virtual DWORD Stop();

  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  DeviceContext* m_context = nullptr;
};

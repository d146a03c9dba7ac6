// PowerWindow: the hidden window of a serial worker that hands power broadcasts to its power event operation.
#pragma once

#include "serial/power_broadcast_window.h"
#include "ui/window_base.h"

namespace recvdev {

// `Target` is the worker class (CommWorker): it provides
//   LRESULT OnPowerEvent(WPARAM event, LPARAM data)
// which runs on the window's thread, the worker's. The window is made and
// destroyed by the worker thread itself (Create, Close); the object may be
// made on another thread without its window. The target must outlive the
// window.
template <class Target>
class PowerWindow : public WindowBase, public PowerBroadcastWindow {
 public:
  explicit PowerWindow(Target* target) : m_target(target) {}
  ~PowerWindow() override { WindowBase::Close(); }

  bool Create() override { return WindowBase::Create(); }
  bool Close() override { return WindowBase::Close(); }

  // WM_POWERBROADCAST goes to the target with its wParam and lParam, and
  // its answer is the window's; everything else gets DefWindowProcA.
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_POWERBROADCAST && m_target) return m_target->OnPowerEvent(wparam, lparam);
    return DefWindowProcA(Handle(), message, wparam, lparam);
  }

 private:
  Target* m_target;
};

}  // namespace recvdev

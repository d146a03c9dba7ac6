// StatusSink: how the other parts reach the status window: posts only, from any thread.
#pragma once

#include <winplat/types.h>

namespace recvdev {

// The messages and events are those of core/status_codes.h. Neither call
// blocks or waits for the window.
class StatusSink {
 public:
  // StatusMsgEvent with `event` as lParam.
  virtual BOOL PostEvent(DWORD event) = 0;
  // A StatusMsg* message.
  virtual BOOL Post(UINT message, WPARAM wparam, LPARAM lparam) = 0;

 protected:
  StatusSink() = default;
  ~StatusSink() = default;
  StatusSink(const StatusSink&) = default;
  StatusSink& operator=(const StatusSink&) = default;
};

}  // namespace recvdev

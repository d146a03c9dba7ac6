// PowerBroadcastWindow: the hidden window through which a worker hears power broadcasts; made by whoever builds the worker.
#pragma once

namespace recvdev {

// Made on the context's thread without its window; the worker thread
// creates the window (Create) and destroys it (Close) on itself, and the
// window hands WM_POWERBROADCAST to the worker's OnPowerEvent.
class PowerBroadcastWindow {
 public:
  virtual ~PowerBroadcastWindow() = default;
  virtual bool Create() = 0;
  virtual bool Close() = 0;
};

}  // namespace recvdev

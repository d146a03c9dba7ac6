// The one way the device context makes a replay device, so that it need not know the replay's class.
#pragma once

#include "core/receiver_device.h"

#include <memory>

namespace recvdev {

class ContextServices;

// A device that replays the configured packet log on the context's thread,
// not yet attached or started; null when it cannot be made. Context's thread.
std::unique_ptr<ReceiverDevice> CreateReplaySimulator(ContextServices& context);

}  // namespace recvdev

// The one way the device context makes a replay device, so that it need not know the replay's class.
#pragma once

#include "interface/receiver_device.h"

#include <memory>

class DeviceContext;

// A device that replays the configured packet log on the context's thread,
// not yet attached or started; null when it cannot be made. Context's thread.
std::unique_ptr<ReceiverDevice> CreateReplaySimulator(DeviceContext& context);

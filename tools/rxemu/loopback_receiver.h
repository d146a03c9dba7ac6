// The receiver model registered as a loopback device, so that a port mapped to "loopback:NAME" reaches it.
#pragma once

#include <memory>
#include <string>

#include "receiver_model.h"

namespace rxemu {

// Registers one receiver under `name` (every open of the port meets the same
// receiver, as hardware would). Returns the model, or null if the name is
// taken. Any thread.
std::shared_ptr<ReceiverModel> RegisterLoopbackReceiver(const std::string& name, const ReceiverOptions& options);

// Removes the registration; ports already open keep their model.
bool UnregisterLoopbackReceiver(const std::string& name);

}  // namespace rxemu

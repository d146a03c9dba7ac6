// The receiver model registered as a loopback device, so that a port mapped to "loopback:NAME" reaches it.
#include "loopback_receiver.h"

#include <winplat/loopback.h>

namespace rxemu {

std::shared_ptr<ReceiverModel> RegisterLoopbackReceiver(const std::string& name, const ReceiverOptions& options) {
  auto model = std::make_shared<ReceiverModel>(options);
  const bool registered = winplat::RegisterLoopbackDevice(
      name, [model]() -> std::shared_ptr<winplat::LoopbackDevice> { return model; });
  return registered ? model : nullptr;
}

bool UnregisterLoopbackReceiver(const std::string& name) { return winplat::UnregisterLoopbackDevice(name); }

}  // namespace rxemu

// ContextComponent: a part of a device context that learns its owner right after construction.
#pragma once

namespace recvdev {

class ContextServices;

// The device context attaches each component to itself once, on the
// context's thread, right after constructing it (the device: during Open).
// A component sees its context only through the narrow ContextServices.
class ContextComponent {
 public:
  virtual void Attach(ContextServices& context) = 0;
  virtual ~ContextComponent() = default;

 protected:
  ContextComponent() = default;
  ContextComponent(const ContextComponent&) = delete;
  ContextComponent& operator=(const ContextComponent&) = delete;
};

}  // namespace recvdev

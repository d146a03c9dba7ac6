// ContextComponent: a part of a device context that learns its owner right after construction.
#pragma once

class DeviceContext;

// The device context attaches each component to itself once, on the
// context's thread, right after constructing it (the device: during Open).
class ContextComponent {
 public:
  virtual void Attach(DeviceContext& context) = 0;
  virtual ~ContextComponent() = default;

 protected:
  ContextComponent() = default;
  ContextComponent(const ContextComponent&) = delete;
  ContextComponent& operator=(const ContextComponent&) = delete;
};

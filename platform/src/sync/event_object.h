// Events: the kernel object behind CreateEventA, usable inside the layer without a handle.
#pragma once

#include "base/handle_table.h"
#include "sync/waitable.h"

namespace winplat {

enum class EventReset { Manual, Auto };

// Another area may own one directly (std::make_shared) as a wake-up source
// for its own threads, and wait on it with WaitForWaitables.
class EventObject : public KernelObject, public Waitable {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Event;

  EventObject(EventReset reset, bool initially_set) : KernelObject(kKind), m_reset(reset), m_set(initially_set) {}

  void Set();
  void Reset();
  bool IsSetForTest() const;

  bool IsSignalledLocked() const override { return m_set; }
  void ConsumeLocked() override {
    if (m_reset == EventReset::Auto) m_set = false;
  }
  void SetLocked() {
    m_set = true;
    NotifyLocked();
  }

 private:
  EventReset m_reset;
  bool m_set;
};

}  // namespace winplat

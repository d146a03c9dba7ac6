// Manual- and auto-reset events.
#include "sync/event_object.h"

#include <winplat/base.h>
#include <winplat/sync.h>

namespace winplat {

// Turns event handles into shared EventObjects and changes their state under the dispatcher lock;
// setting also wakes the waiters, which check again and consume an auto-reset event.
void EventObject::Set() {
  DispatcherLock lock = LockDispatcher();
  SetLocked();
}

void EventObject::Reset() {
  DispatcherLock lock = LockDispatcher();
  // No notification: clearing the state cannot satisfy a wait.
  m_set = false;
}

bool EventObject::IsSetForTest() const {
  DispatcherLock lock = LockDispatcher();
  return m_set;
}

}  // namespace winplat

using namespace winplat;

extern "C" {

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR) {
  auto event = std::make_shared<EventObject>(manual_reset ? EventReset::Manual : EventReset::Auto, initial_state != FALSE);
  HANDLE handle = HandleTable::Instance().Insert(event);
  if (handle == nullptr) return nullptr;
  // The name is ignored, so every call makes a new event; a stale ERROR_ALREADY_EXISTS must not
  // suggest otherwise.
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL SetEvent(HANDLE handle) {
  // This reference keeps the event alive if another thread closes the handle meanwhile.
  std::shared_ptr<EventObject> event = HandleTable::Instance().LookupAs<EventObject>(handle);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  std::shared_ptr<EventObject> event = HandleTable::Instance().LookupAs<EventObject>(handle);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}

}  // extern "C"

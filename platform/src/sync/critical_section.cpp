// Recursive critical sections built on the layer's waits.
#include "sync/thread_state.h"
#include "sync/waitable.h"

#include <winplat/sync.h>

namespace winplat {
namespace {

// Guarded by the dispatcher lock. Waiting through the layer (not a raw
// mutex) lets the virtual clock see a thread that waits to enter as blocked.
struct CriticalSectionImpl {
  DWORD owner = 0;
  DWORD depth = 0;
  WaitList waiters;
};

CriticalSectionImpl& Impl(LPCRITICAL_SECTION section) { return *static_cast<CriticalSectionImpl*>(section->Impl); }

}  // namespace
}  // namespace winplat

using namespace winplat;

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  // The C record can only hold a pointer; DeleteCriticalSection frees it.
  section->Impl = new CriticalSectionImpl;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<CriticalSectionImpl*>(section->Impl);
  section->Impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD me = CurrentThreadId();
  CriticalSectionImpl& cs = Impl(section);
  DispatcherLock lock = LockDispatcher();
  auto free_or_mine = [&] { return cs.owner == 0 || cs.owner == me; };
  BlockUntil(lock, cs.waiters, kNever, free_or_mine);
  cs.owner = me;
  ++cs.depth;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD me = CurrentThreadId();
  CriticalSectionImpl& cs = Impl(section);
  DispatcherLock lock = LockDispatcher();
  if (cs.owner != 0 && cs.owner != me) return FALSE;
  cs.owner = me;
  ++cs.depth;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD me = CurrentThreadId();
  CriticalSectionImpl& cs = Impl(section);
  DispatcherLock lock = LockDispatcher();
  if (cs.owner != me || cs.depth == 0) return;
  if (--cs.depth == 0) {
    cs.owner = 0;
    cs.waiters.NotifyAllLocked();
  }
}

}  // extern "C"

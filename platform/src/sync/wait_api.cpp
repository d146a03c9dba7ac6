// WaitForSingleObject and WaitForMultipleObjects over kernel handles.
#include "base/handle_table.h"
#include "sync/thread_object.h"
#include "sync/waitable.h"

#include <winplat/base.h>
#include <winplat/sync.h>

#include <algorithm>
#include <array>

namespace winplat {
std::shared_ptr<ThreadObject> LookupThread(HANDLE handle);
}

using namespace winplat;

namespace {

// Any kernel object that is also a Waitable can be waited for through its
// handle (events, threads, and objects of other areas that choose to be).
std::shared_ptr<KernelObject> LookupWaitable(HANDLE handle, Waitable*& waitable) {
  std::shared_ptr<KernelObject> object;
  if (handle == GetCurrentThread()) {
    object = LookupThread(handle);
  } else {
    object = HandleTable::Instance().Lookup(handle);
  }
  if (!object) return nullptr;
  waitable = dynamic_cast<Waitable*>(object.get());
  if (waitable == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

}  // namespace

extern "C" {

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The deadline is fixed before anything else, so the time spent looking
  // handles up counts against the time-out.
  const ClockPoint deadline = DeadlineAfterMs(milliseconds);
  std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> keep;
  std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> objects{};
  for (DWORD i = 0; i < count; ++i) {
    keep[i] = LookupWaitable(handles[i], objects[i]);
    if (!keep[i]) return WAIT_FAILED;
  }
  if (wait_all) {
    // One object twice in a wait-all would be consumed twice.
    for (DWORD i = 0; i < count; ++i) {
      if (std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
  }
  WaitResult result = WaitForWaitables(std::span<Waitable* const>(objects.data(), count),
                                       wait_all ? WaitMode::All : WaitMode::Any, deadline);
  if (result.status == WaitStatus::TimedOut) return WAIT_TIMEOUT;
  return WAIT_OBJECT_0 + static_cast<DWORD>(result.index);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

}  // extern "C"

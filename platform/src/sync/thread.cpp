// Threads: creation with the trampoline, exit codes, ExitThread and the safe TerminateThread.
#include "base/errno_map.h"
#include "base/handle_table.h"
#include "sync/thread_object.h"
#include "sync/thread_record.h"
#include "sync/thread_state.h"
#include "time/bubble.h"

#include <winplat/base.h>
#include <winplat/sync.h>

#include <pthread.h>

#include <cstdint>
#include <system_error>
#include <thread>

namespace winplat {

namespace {

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

void ThreadMain(std::shared_ptr<ThreadRecord> record, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  BindCurrentThreadRecord(std::move(record));
  DWORD exit_code = 0;
  try {
    exit_code = start(parameter);
  } catch (const ThreadTermination& termination) {
    exit_code = termination.ExitCode();
  }
  // Any other exception leaves the thread and ends the process, as an
  // unhandled exception on a thread does on the original platform.
  FinishCurrentThread(exit_code);
}

}  // namespace

std::shared_ptr<ThreadObject> CurrentThreadObject() {
  std::shared_ptr<ThreadRecord> record = CurrentThreadRecordShared();
  DispatcherLock lock = LockDispatcher();
  if (!record->object) record->object = std::make_shared<ThreadObject>(record);
  return record->object;
}

// The thread object behind a handle (or the pseudo handle); null with
// ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle) return CurrentThreadObject();
  return HandleTable::Instance().LookupAs<ThreadObject>(handle);
}

}  // namespace winplat

using namespace winplat;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, LPDWORD thread_id) {
  if (start == nullptr || creation_flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ThreadRecord> creator = CurrentThreadRecordShared();
  std::shared_ptr<ThreadRecord> record = NewThreadRecord();
  record->layer_thread = true;
  auto object = std::make_shared<ThreadObject>(record);
  {
    DispatcherLock lock = LockDispatcher();
    record->object = object;
    // Joined before the thread exists, so time cannot move past the
    // moment the creator asked for it.
    if (creator->bubble) {
      record->bubble = creator->bubble;
      record->bubble->AddMemberLocked(*record);
    }
  }
  HANDLE handle = HandleTable::Instance().Insert(object);
  const DWORD id = record->id;
  try {
    std::thread(ThreadMain, record, start, parameter).detach();
  } catch (const std::system_error&) {
    HandleTable::Instance().Close(handle);
    DispatcherLock lock = LockDispatcher();
    record->finished = true;
    record->object.reset();
    object->EndLocked(0);
    if (record->bubble) {
      record->bubble->RemoveMemberLocked(*record);
      record->bubble.reset();
    }
    lock.unlock();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id != nullptr) *thread_id = id;
  return handle;
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

void ExitThread(DWORD exit_code) {
  ThreadRecord& self = CurrentThreadRecord();
  {
    // Recorded as a request too, so that a catch (...) that swallows the
    // unwind is caught up with at the thread's next wait.
    DispatcherLock lock = LockDispatcher();
    if (!self.terminate_requested) {
      self.terminate_requested = true;
      self.terminate_code = exit_code;
    }
  }
  // CreateThread's trampoline and VirtualClock::Run both catch the unwind.
  if (self.layer_thread || self.bubble) throw ThreadTermination(exit_code);
  FinishCurrentThread(exit_code);
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  std::shared_ptr<ThreadObject> object = LookupThread(thread);
  if (!object) return FALSE;
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DispatcherLock lock = LockDispatcher();
  *exit_code = object->ExitCodeLocked();
  return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD exit_code) {
  std::shared_ptr<ThreadObject> object = LookupThread(thread);
  if (!object) return FALSE;
  if (object->Id() == CurrentThreadId()) ExitThread(exit_code);
  {
    DispatcherLock lock = LockDispatcher();
    ThreadRecord* record = object->RecordLocked();
    if (record == nullptr) return TRUE;  // already ended
    if (!record->layer_thread) {
      // Only CreateThread's trampoline can catch the unwind.
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    RequestTerminationLocked(*record, exit_code);
  }
  // Until the target has left, the caller must not free what it uses.
  Waitable* objects[] = {object.get()};
  WaitForWaitables(objects, WaitMode::Any, kNever);
  return TRUE;
}

}  // extern "C"

// Per-thread records: ids, the registry of live threads, exit hooks and termination requests.
#include "sync/thread_record.h"
#include "sync/thread_object.h"
#include "sync/thread_state.h"
#include "time/bubble.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>

namespace winplat {

namespace {

// Live thread ids. Its own lock, taken inside the dispatcher lock at most,
// so that a record can be made while the dispatcher lock is held.
struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, ThreadRecord*> live;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

DWORD NextThreadId() {
  // Ids are never reused, so a stale id never names a newer thread.
  static std::atomic<DWORD> next{0x100};
  return next.fetch_add(4, std::memory_order_relaxed);
}

// Finishes a thread that was not made by CreateThread when it ends.
struct RecordHolder {
  std::shared_ptr<ThreadRecord> record;
  ~RecordHolder() {
    if (record && !record->finished) FinishCurrentThread(0);
  }
};

thread_local RecordHolder t_holder;

}  // namespace

ThreadRecord::ThreadRecord() : id(NextThreadId()) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  registry.live[id] = this;
}

ThreadRecord::~ThreadRecord() {
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.live.erase(id);
  }
  if (wake_fd >= 0) ::close(wake_fd);
}

std::shared_ptr<ThreadRecord> NewThreadRecord() { return std::make_shared<ThreadRecord>(); }

ThreadRecord& CurrentThreadRecord() { return *CurrentThreadRecordShared(); }

std::shared_ptr<ThreadRecord> CurrentThreadRecordShared() {
  if (!t_holder.record) t_holder.record = NewThreadRecord();
  return t_holder.record;
}

void BindCurrentThreadRecord(std::shared_ptr<ThreadRecord> record) { t_holder.record = std::move(record); }

void FinishCurrentThread(DWORD exit_code) {
  ThreadRecord& self = CurrentThreadRecord();
  {
    DispatcherLock lock = LockDispatcher();
    self.exiting = true;
  }
  // Hooks run first, newest first, while the thread still counts as alive.
  while (!self.exit_hooks.empty()) {
    std::function<void()> hook = std::move(self.exit_hooks.back());
    self.exit_hooks.pop_back();
    hook();
  }
  std::shared_ptr<ThreadObject> object;
  {
    DispatcherLock lock = LockDispatcher();
    if (self.terminate_requested) exit_code = self.terminate_code;
    self.finished = true;
    {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.mutex);
      registry.live.erase(self.id);
    }
    object = std::move(self.object);
    if (object) object->EndLocked(exit_code);
    if (self.bubble) {
      self.bubble->RemoveMemberLocked(self);
      self.bubble.reset();
    }
  }
}

void RequestTerminationLocked(ThreadRecord& record, DWORD exit_code) {
  if (record.finished) return;
  if (!record.terminate_requested) {
    record.terminate_requested = true;
    record.terminate_code = exit_code;
  }
  record.waiter.WakeLocked();
  if (record.wake_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(record.wake_fd, &one, sizeof one);
  }
}

DWORD CurrentThreadId() { return CurrentThreadRecord().id; }

bool ThreadIdAlive(DWORD thread_id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.live.count(thread_id) != 0;
}

void AtCurrentThreadExit(std::function<void()> hook) { CurrentThreadRecord().exit_hooks.push_back(std::move(hook)); }

}  // namespace winplat

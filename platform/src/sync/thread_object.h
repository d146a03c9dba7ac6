// The kernel object behind a thread handle.
#pragma once

#include "base/handle_table.h"
#include "sync/thread_record.h"
#include "sync/waitable.h"

#include <winplat/sync.h>

#include <memory>

namespace winplat {

// Signalled once the thread has ended. Fields are guarded by the dispatcher lock.
class ThreadObject : public KernelObject, public Waitable {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Thread;

  explicit ThreadObject(std::shared_ptr<ThreadRecord> record)
      : KernelObject(kKind), m_id(record->id), m_record(std::move(record)) {}

  bool IsSignalledLocked() const override { return m_ended; }

  DWORD Id() const { return m_id; }
  DWORD ExitCodeLocked() const { return m_ended ? m_exit_code : STILL_ACTIVE; }
  bool EndedLocked() const { return m_ended; }
  // The running thread's record; null once it has ended.
  ThreadRecord* RecordLocked() const { return m_record.get(); }

  void EndLocked(DWORD exit_code) {
    m_exit_code = exit_code;
    m_ended = true;
    m_record.reset();
    NotifyLocked();
  }

 private:
  DWORD m_id;
  std::shared_ptr<ThreadRecord> m_record;
  bool m_ended = false;
  DWORD m_exit_code = STILL_ACTIVE;
};

// The calling thread's object (made on first use for threads that
// CreateThread did not make).
std::shared_ptr<ThreadObject> CurrentThreadObject();

}  // namespace winplat

// TimerTable: adding, removing and checking the worker's software timers.
#include "serial/timer_table.h"

#include "serial/comm_worker.h"

#include <winplat/time.h>

namespace recvdev {

// Keeps periodic timers in a fixed table where id 0 marks a free entry. Add fills or reuses an
// entry, and Check compares each start with the tick count it is given. A due timer runs its
// callback or, without one, goes through Fire to the owner's OnTimer.
DWORD TimerTable::Add(DWORD id, DWORD period_ms, Callback callback, DWORD now) {
  if (id == 0) return 0;
  Entry* slot = nullptr;
  for (Entry& entry : m_entries) {
    if (entry.id == id) {
      slot = &entry;
      break;
    }
  }
  if (slot == nullptr) {
    if (m_count >= kEntries) return 0;
    for (Entry& entry : m_entries) {
      if (entry.id == 0) {
        slot = &entry;
        break;
      }
    }
    if (slot == nullptr) return 0;
    ++m_count;
  }
  *slot = Entry{id, period_ms, callback, now};
  return id;
}

DWORD TimerTable::Add(DWORD id, DWORD period_ms, Callback callback) {
  return Add(id, period_ms, callback, GetTickCount());
}

DWORD TimerTable::Remove(DWORD id) {
  if (id == 0) return 0;
  for (Entry& entry : m_entries) {
    if (entry.id == id) {
      entry = Entry{};
      --m_count;
      return 1;
    }
  }
  return 0;
}

void TimerTable::Check(DWORD now) {
  for (Entry& entry : m_entries) {
    if (entry.id == 0) continue;
    // The unsigned difference survives the wrap: start 0xFFFFFF00 and now 0x100 give 512 ms.
    if (now - entry.start >= entry.period) {
      // Restarting before the handler runs lets its own Add or Remove stand. A late Check fires
      // once, with no catching up.
      entry.start = now;
      // The handler may add or remove timers, this one included.
      const DWORD id = entry.id;
      if (entry.callback != nullptr) {
        entry.callback(id);
      } else {
        Fire(id);
      }
    }
  }
}

void TimerTable::Clear() {
  m_entries = {};
  m_count = 0;
}

void TimerTable::Fire(DWORD id) {
  if (m_owner != nullptr) m_owner->OnTimer(id);
}

}  // namespace recvdev

// TimerTable: the four software timers of a serial worker, driven by its one-second tick.
#pragma once

#include <winplat/types.h>

#include <array>

namespace recvdev {

class CommWorker;

// Worker thread only. Times are tick counts (GetTickCount), compared in
// unsigned 32-bit arithmetic so that the tick's wrap is harmless. A timer
// repeats until removed; its resolution is the caller's tick, so a 2000 ms
// timer checked every second fires 2 to 3 seconds after it was added.
class TimerTable {
 public:
  using Callback = void (*)(DWORD timer_id);
  static constexpr int kEntries = 4;

  // `owner` (may be null in tests) receives OnTimer for entries without callback.
  explicit TimerTable(CommWorker* owner) : m_owner(owner) {}
  virtual ~TimerTable() = default;
  TimerTable(const TimerTable&) = delete;
  TimerTable& operator=(const TimerTable&) = delete;

  // The id, or 0 when refused: id 0, or all four entries taken by other ids.
  // An entry with the same id is reused (restarting its period).
  DWORD Add(DWORD id, DWORD period_ms, Callback callback, DWORD now);
  // The same, started at the current tick count.
  DWORD Add(DWORD id, DWORD period_ms, Callback callback = nullptr);
  // 1 when the id was found and freed, else 0.
  DWORD Remove(DWORD id);
  // Fires, in entry order, every timer whose period has passed since it was
  // started or last fired, and restarts it at `now`.
  void Check(DWORD now);

  DWORD Count() const { return m_count; }
  void Clear();

 protected:
  // The callback when one is set, else the owner's CommWorker::OnTimer.
  virtual void Fire(DWORD id);

 private:
  struct Entry {
    DWORD id = 0;
    DWORD period = 0;
    Callback callback = nullptr;
    DWORD start = 0;
  };

  std::array<Entry, kEntries> m_entries{};
  DWORD m_count = 0;
  CommWorker* m_owner;
};

}  // namespace recvdev

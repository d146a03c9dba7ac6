// A line simulated event by event on its own clock, to drive the receiver model from the host's end in tests.
#include "sim_line.h"

namespace rxemu_test {

namespace {
// Keeps one time-ordered queue of timers and of bytes in both directions, and RunUntil plays it
// against the device model. Sending and arming a timer only schedule events; nothing is delivered
// until RunUntil advances the clock. Killed timers and dropped bytes are not searched for in the
// queue: generation numbers, or a missing timer entry, mark their events as stale, and RunUntil
// skips them when their time comes.
Duration CharTime(const winplat::LoopbackLineSettings& s) {
  // start bit, data bits, stop bit(s), in half bits to allow 1.5 stop bits
  const int half_bits = 2 + 2 * s.data_bits + (s.parity != NOPARITY ? 2 : 0) +
                        (s.stop_bits == TWOSTOPBITS ? 4 : s.stop_bits == ONE5STOPBITS ? 3 : 2);
  // Half a second is 500000000 ns. 8N1 is 2+16+0+2 = 20 half bits, so at 19200 baud a character
  // takes 520833 ns. The baud rate must not be zero.
  return Duration(static_cast<Duration::rep>(half_bits * 500000000.0 / s.baud_rate));
}
}  // namespace

// The sequence number keeps keys unique, so two events due at the same time are both stored and
// run in the order they were scheduled.
void SimLine::Schedule(Duration at, Event event) { m_events.emplace(std::make_tuple(at, m_seq++), event); }

void SimLine::Open() {
  m_open = true;
  // Comes before OnOpen because the device's settings start out zeroed, and a Send from that
  // callback needs a real baud rate for its pacing.
  m_device_settings = m_host_settings;
  m_device.OnOpen(*this);
}

void SimLine::Close() {
  // Called before the cleanup, so timers and bytes the device adds in OnClose are discarded as
  // well.
  m_device.OnClose();
  m_open = false;
  m_timers.clear();
  DropPendingToHost();
  m_modem = 0;
}

void SimLine::RunUntil(Duration t) {
  while (!m_events.empty()) {
    auto it = m_events.begin();
    const Duration at = std::get<0>(it->first);
    if (at > t) break;
    const Event event = it->second;
    // The event is copied and removed before it is handled, since callbacks may schedule more.
    // Anything they add that is due by t still runs in this loop.
    m_events.erase(it);
    m_now = at;
    switch (event.kind) {
      case Kind::Timer: {
        auto timer = m_timers.find(event.id_or_value);
        // Arming a timer again leaves its old event queued. If id 3 is armed twice with
        // generations 1 and 2, the first event finds 2 in the map and is ignored.
        if (timer == m_timers.end() || timer->second != event.generation) break;
        // Removed before the callback, so the device can arm the same id again from OnTimer.
        m_timers.erase(timer);
        if (m_open) m_device.OnTimer(event.id_or_value);
        break;
      }
      case Kind::ToDevice: {
        DWORD errors = event.errors;
        // Compares the format the byte was sent in with the device's format on arrival, so a
        // device that switches while bytes are under way gets them with CE_FRAME.
        if (!(event.settings == m_device_settings)) errors |= CE_FRAME;
        if (m_open) m_device.OnHostByte(static_cast<BYTE>(event.id_or_value), errors);
        break;
      }
      case Kind::ToHost:
        // A dropped byte has already left m_pending, which DropPendingToHost set to zero; counting
        // it down again would wrap the unsigned value.
        if (event.generation != m_tx_generation) break;
        --m_pending;
        m_received.push_back({at, static_cast<BYTE>(event.id_or_value), event.settings});
        break;
    }
  }
  m_now = t;
}

void SimLine::SetHostLines(DWORD lines) {
  if (lines == m_host_lines) return;
  m_host_lines = lines;
  if (m_open) m_device.OnHostLines(lines);
}

void SimLine::SetDtr(bool on) {
  SetHostLines(on ? (m_host_lines | winplat::kLoopbackDtr) : (m_host_lines & ~winplat::kLoopbackDtr));
}
void SimLine::SetRts(bool on) {
  SetHostLines(on ? (m_host_lines | winplat::kLoopbackRts) : (m_host_lines & ~winplat::kLoopbackRts));
}

void SimLine::HostSend(const std::vector<BYTE>& bytes) {
  const Duration step = CharTime(m_host_settings);
  // An idle line starts from now, a busy one continues after its last byte. Two bytes sent at time
  // 0 in 19200 8N1 arrive at 520833 and 1041666 ns.
  if (m_host_free < m_now) m_host_free = m_now;
  for (BYTE b : bytes) {
    m_host_free += step;
    Schedule(m_host_free, {Kind::ToDevice, b, 0, 0, m_host_settings});
  }
}

std::vector<BYTE> SimLine::ReceivedValues() const {
  std::vector<BYTE> values;
  for (const Received& r : m_received) values.push_back(r.value);
  return values;
}

std::vector<BYTE> SimLine::TakeReceived() {
  std::vector<BYTE> values = ReceivedValues();
  m_received.clear();
  return values;
}

void SimLine::Send(std::span<const BYTE> bytes) {
  const Duration step = CharTime(m_device_settings);
  if (m_tx_free < m_now) m_tx_free = m_now;
  for (BYTE b : bytes) {
    m_tx_free += step;
    ++m_pending;
    Schedule(m_tx_free, {Kind::ToHost, b, m_tx_generation, 0, m_device_settings});
  }
}

std::size_t SimLine::PendingToHost() const { return m_pending; }

void SimLine::DropPendingToHost() {
  // Makes the bytes still queued for the host stale without touching the queue. Resetting
  // m_tx_free lets the next Send start at once instead of waiting for them.
  ++m_tx_generation;
  m_pending = 0;
  m_tx_free = m_now;
}

void SimLine::SetModemLines(DWORD modem_status) {
  if (modem_status == m_modem) return;
  m_modem = modem_status;
  m_modem_history.push_back({m_now, modem_status});
}

void SimLine::SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) {
  const std::uint64_t generation = ++m_timer_generation;
  // Replaces any earlier generation for this id, so each id has at most one live timer.
  m_timers[id] = generation;
  Schedule(m_now + delay, {Kind::Timer, id, generation, 0, {}});
}

}  // namespace rxemu_test

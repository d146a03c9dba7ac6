// The loopback backend: a port wired to an in-process device model, paced on the layer's clock.
#include "comm/backends.h"
#include "comm/comm_port.h"

#include <winplat/fifo.h>
#include <winplat/loopback.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace winplat {

namespace {

struct LoopbackRegistry {
  std::mutex mutex;
  std::map<std::string, LoopbackFactory> factories;
  static LoopbackRegistry& Instance() {
    static LoopbackRegistry registry;
    return registry;
  }
};

// State is guarded by the dispatcher lock, like the port's; the model is
// only ever called from Serve and Finish, without the lock.
class LoopbackBackend final : public CommBackend, public LoopbackLine {
 public:
  explicit LoopbackBackend(std::shared_ptr<LoopbackDevice> device) : m_device(std::move(device)) {}

  DWORD Attach(CommPort& port) override {
    m_port = &port;
    return 0;
  }

  DWORD ApplySettings(const PortSettings& settings) override {
    DispatcherLock lock = LockDispatcher();
    if (settings.format == m_host_format) return 0;
    m_host_format = settings.format;
    if (!m_device_format_set) m_device_format = m_host_format;
    const LoopbackLineSettings format = settings.format;
    QueueLocked([format](LoopbackDevice& device) { device.OnHostSettings(format); });
    return 0;
  }

  DWORD SetLines(DWORD lines) override {
    DispatcherLock lock = LockDispatcher();
    if (lines == m_host_lines) return 0;
    m_host_lines = lines;
    QueueLocked([lines](LoopbackDevice& device) { device.OnHostLines(lines); });
    return 0;
  }

  DWORD Purge(DWORD flags) override {
    DispatcherLock lock = LockDispatcher();
    QueueLocked([flags](LoopbackDevice& device) { device.OnHostPurge(flags); });
    return 0;
  }

  void Begin() override {
    {
      DispatcherLock lock = LockDispatcher();
      m_opened = true;
    }
    m_device->OnOpen(*this);
  }

  void Serve(ClockPoint deadline) override {
    DispatcherLock lock = LockDispatcher();
    RunDueLocked(lock);
    const ClockPoint next = std::min(deadline, NextDueLocked());
    BlockUntil(lock, m_wake, next, [&] { return m_kicked; });
    m_kicked = false;
  }

  void WakeLocked() override {
    m_kicked = true;
    m_wake.NotifyAllLocked();
  }

  // What the host did before it closed still reaches the model, in order.
  void Finish() override {
    std::deque<ModelCall> calls;
    {
      DispatcherLock lock = LockDispatcher();
      calls.swap(m_calls);
    }
    for (ModelCall& call : calls) call(*m_device);
    m_device->OnClose();
  }

  bool RealTimeOnly() const override { return false; }

  // LoopbackLine, from the model's callbacks.
  void Send(std::span<const BYTE> bytes) override {
    DispatcherLock lock = LockDispatcher();
    if (bytes.empty()) return;
    if (m_to_host.empty()) m_to_host_since = ClockNow();
    m_to_host.append(bytes.begin(), bytes.end());
  }
  std::size_t PendingToHost() const override {
    DispatcherLock lock = LockDispatcher();
    return m_to_host.size() + (m_rx_busy ? 1 : 0);
  }
  void DropPendingToHost() override {
    DispatcherLock lock = LockDispatcher();
    m_to_host.clear();
  }
  void SetDeviceSettings(const LoopbackLineSettings& settings) override {
    DispatcherLock lock = LockDispatcher();
    m_device_format = settings;
    m_device_format_set = true;
  }
  LoopbackLineSettings DeviceSettings() const override {
    DispatcherLock lock = LockDispatcher();
    return m_device_format;
  }
  LoopbackLineSettings HostSettings() const override {
    DispatcherLock lock = LockDispatcher();
    return m_host_format;
  }
  DWORD HostLines() const override {
    DispatcherLock lock = LockDispatcher();
    return m_host_lines;
  }
  void SetModemLines(DWORD modem_status) override {
    DispatcherLock lock = LockDispatcher();
    m_port->SetModemStatusLocked(modem_status);
  }
  DWORD ModemLines() const override {
    DispatcherLock lock = LockDispatcher();
    return m_port->ModemStatusLocked();
  }
  void AddNote(const std::string& text) override {
    DispatcherLock lock = LockDispatcher();
    m_port->AddNoteLocked(text);
  }
  void InjectErrors(DWORD ce_errors) override {
    DispatcherLock lock = LockDispatcher();
    m_port->AddErrorsLocked(ce_errors & (CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_BREAK));
  }
  void SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) override {
    DispatcherLock lock = LockDispatcher();
    const ClockPoint at = DeadlineAfter(delay);
    for (auto& [timer, when] : m_timers) {
      if (timer == id) {
        when = at;
        return;
      }
    }
    m_timers.emplace_back(id, at);
  }
  void KillTimer(std::uint32_t id) override {
    DispatcherLock lock = LockDispatcher();
    std::erase_if(m_timers, [id](const auto& t) { return t.first == id; });
  }
  std::chrono::nanoseconds Now() const override { return ClockNow(); }

 private:
  using ModelCall = std::function<void(LoopbackDevice&)>;

  void QueueLocked(ModelCall call) {
    // Before OnOpen (the port's own set-up) the model reads the host's state
    // from the line instead.
    if (!m_opened) return;
    m_calls.push_back(std::move(call));
    WakeLocked();
  }

  // Moves every character and timer that is due, and calls the model for
  // what it must hear, until nothing more is due now.
  //
  // A character that follows another without a gap starts when that one
  // ended, not when this thread got round to it: on the real clock every
  // wake-up comes a little late, and timing each character from the
  // wake-up would stretch a busy line until it falls ever further behind.
  // A thread that woke late catches up in the order things fell due.
  void RunDueLocked(DispatcherLock& lock) {
    for (;;) {
      const ClockPoint now = ClockNow();
      // What fell due first is handled first; on time, that is all of it.
      const ClockPoint at = std::min(now, NextDueLocked());
      if (m_tx_busy && at >= m_tx_done_at) {
        m_tx_busy = false;
        DWORD errors = 0;
        const BYTE value = ReframeCharacter(m_tx_value, m_tx_format, m_device_format, errors);
        m_calls.push_back([value, errors](LoopbackDevice& device) { device.OnHostByte(value, errors); });
      }
      // A byte leaves the host's queue when it starts on the wire, as it
      // leaves a UART's FIFO.
      const std::span<const BYTE> pending = m_port->PeekTxLocked();
      if (m_tx_busy) {
        if (!pending.empty()) m_tx_next_waiting = true;
      } else if (pending.empty()) {
        m_tx_next_waiting = false;
      } else {
        const ClockPoint start = m_tx_next_waiting ? m_tx_done_at : now;
        m_tx_busy = true;
        m_tx_value = pending[0];
        m_tx_format = m_host_format;
        m_tx_done_at = start + CharacterTime(m_host_format);
        m_tx_next_waiting = pending.size() > 1;
        m_port->CommitTxLocked(1);
      }
      if (m_rx_busy && at >= m_rx_done_at) {
        m_rx_busy = false;
        m_rx_line_free = m_rx_done_at;
        DWORD errors = 0;
        const BYTE value = ReframeCharacter(m_rx_value, m_rx_format, m_host_format, errors);
        m_port->ReceiveLocked(std::span<const BYTE>(&value, 1));
        m_port->AddErrorsLocked(errors);
      }
      if (!m_rx_busy && !m_to_host.empty()) {
        m_rx_busy = true;
        m_rx_value = m_to_host.front();
        m_to_host.pop_front();
        m_rx_format = m_device_format;
        m_rx_done_at = std::max(m_rx_line_free, m_to_host_since) + CharacterTime(m_device_format);
      }
      m_due.clear();
      for (const auto& [id, when] : m_timers) {
        if (when <= at) m_due.emplace_back(when, id);
      }
      std::erase_if(m_timers, [at](const auto& t) { return t.second <= at; });
      std::sort(m_due.begin(), m_due.end());
      for (const auto& [when, id] : m_due) {
        m_calls.push_back([id = id](LoopbackDevice& device) { device.OnTimer(id); });
      }
      if (m_calls.empty()) {
        if (NextDueLocked() <= now) continue;
        return;
      }
      // Run outside the lock from a second queue, both kept, so that no call allocates a queue.
      m_running.swap(m_calls);
      lock.unlock();
      for (ModelCall& call : m_running) call(*m_device);
      m_running.clear();
      lock.lock();
    }
  }

  ClockPoint NextDueLocked() const {
    ClockPoint next = kNever;
    if (m_tx_busy) next = std::min(next, m_tx_done_at);
    if (m_rx_busy) next = std::min(next, m_rx_done_at);
    for (const auto& [id, when] : m_timers) next = std::min(next, when);
    return next;
  }

  std::shared_ptr<LoopbackDevice> m_device;
  CommPort* m_port = nullptr;

  // Dispatcher lock:
  WaitList m_wake;
  bool m_kicked = false;
  bool m_opened = false;
  LoopbackLineSettings m_host_format;
  LoopbackLineSettings m_device_format;
  bool m_device_format_set = false;
  DWORD m_host_lines = 0;
  std::deque<ModelCall> m_calls;
  std::deque<ModelCall> m_running;  // service thread only: the calls being run
  bool m_tx_busy = false;
  // The host's next byte was queued before the one on the wire ended, so it
  // follows that one without a gap.
  bool m_tx_next_waiting = false;
  BYTE m_tx_value = 0;
  LoopbackLineSettings m_tx_format;
  ClockPoint m_tx_done_at{};
  Fifo<BYTE> m_to_host;
  // When the oldest byte of m_to_host was queued.
  ClockPoint m_to_host_since{};
  bool m_rx_busy = false;
  BYTE m_rx_value = 0;
  LoopbackLineSettings m_rx_format;
  ClockPoint m_rx_done_at{};
  // When the last character to the host ended.
  ClockPoint m_rx_line_free{};
  // Armed timers by id: a few, kept in a vector that, once grown, allocates nothing.
  std::vector<std::pair<std::uint32_t, ClockPoint>> m_timers;
  std::vector<std::pair<ClockPoint, std::uint32_t>> m_due;  // RunDueLocked's scratch list
};

int StopHalfBits(BYTE stop_bits) {
  switch (stop_bits) {
    case ONE5STOPBITS: return 3;
    case TWOSTOPBITS: return 4;
    default: return 2;
  }
}

bool ParityBit(BYTE value, BYTE data_bits, BYTE parity) {
  int ones = 0;
  for (int i = 0; i < data_bits; ++i) ones += (value >> i) & 1;
  switch (parity) {
    case ODDPARITY: return (ones % 2) == 0;
    case EVENPARITY: return (ones % 2) == 1;
    case MARKPARITY: return true;
    default: return false;
  }
}

}  // namespace

std::chrono::nanoseconds CharacterTime(const LoopbackLineSettings& settings) {
  const std::int64_t half_bits =
      2 * (1 + settings.data_bits + (settings.parity != NOPARITY ? 1 : 0)) + StopHalfBits(settings.stop_bits);
  const std::int64_t baud = std::max<std::int64_t>(1, settings.baud_rate);
  return std::chrono::nanoseconds(half_bits * 500'000'000 / baud);
}

BYTE ReframeCharacter(BYTE value, const LoopbackLineSettings& sent, const LoopbackLineSettings& taken, DWORD& errors) {
  errors = 0;
  const BYTE taken_mask = static_cast<BYTE>((1u << taken.data_bits) - 1u);
  const std::uint64_t faster = std::max(sent.baud_rate, taken.baud_rate);
  const std::uint64_t slower = std::min(sent.baud_rate, taken.baud_rate);
  if ((faster - slower) * 100 > faster * 3) {
    errors = CE_FRAME;
    return static_cast<BYTE>(~value) & taken_mask;
  }
  // The sender's bits after the start bit, then the idle line (1s); at most 8 data bits and parity.
  std::uint32_t bits = 0;
  std::size_t count = 0;
  for (int i = 0; i < sent.data_bits; ++i) bits |= ((value >> i) & 1u) << count++;
  if (sent.parity != NOPARITY) bits |= (ParityBit(value, sent.data_bits, sent.parity) ? 1u : 0u) << count++;
  auto bit_at = [&](std::size_t i) { return i < count ? ((bits >> i) & 1u) != 0 : true; };
  BYTE result = 0;
  std::size_t pos = 0;
  for (int i = 0; i < taken.data_bits; ++i, ++pos) {
    if (bit_at(pos)) result = static_cast<BYTE>(result | (1u << i));
  }
  if (taken.parity != NOPARITY) {
    if (bit_at(pos) != ParityBit(result, taken.data_bits, taken.parity)) errors |= CE_RXPARITY;
    ++pos;
  }
  if (!bit_at(pos)) errors |= CE_FRAME;
  return result & taken_mask;
}

bool RegisterLoopbackDevice(const std::string& name, LoopbackFactory factory) {
  if (name.empty() || !factory) return false;
  LoopbackRegistry& registry = LoopbackRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.factories.emplace(name, std::move(factory)).second;
}

bool UnregisterLoopbackDevice(const std::string& name) {
  LoopbackRegistry& registry = LoopbackRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.mutex);
  return registry.factories.erase(name) == 1;
}

ScopedLoopbackDevice::ScopedLoopbackDevice(std::string name, LoopbackFactory factory)
    : m_name(std::move(name)), m_registered(RegisterLoopbackDevice(m_name, std::move(factory))) {}

ScopedLoopbackDevice::ScopedLoopbackDevice(std::string name, std::shared_ptr<LoopbackDevice> device)
    : ScopedLoopbackDevice(std::move(name), [device] { return device; }) {}

ScopedLoopbackDevice::~ScopedLoopbackDevice() {
  if (m_registered) UnregisterLoopbackDevice(m_name);
}

std::unique_ptr<CommBackend> MakeLoopbackBackend(const std::string& name, DWORD& error) {
  LoopbackFactory factory;
  {
    LoopbackRegistry& registry = LoopbackRegistry::Instance();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.factories.find(name);
    if (it != registry.factories.end()) factory = it->second;
  }
  std::shared_ptr<LoopbackDevice> device = factory ? factory() : nullptr;
  if (!device) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return std::make_unique<LoopbackBackend>(std::move(device));
}

}  // namespace winplat

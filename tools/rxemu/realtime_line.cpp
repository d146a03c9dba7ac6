// A loopback line on the real monotonic clock, for serving the receiver model to a network client.
#include "realtime_line.h"

#include <algorithm>

namespace rxemu {

// Replays a device's output against the steady clock. Send queues each byte with its due time, and
// Service runs due timers on the device before releasing due bytes, while NextDeadline tells the
// loop how long it may sleep.
RealTimeLine::RealTimeLine(Clock::time_point origin) : m_origin(origin), m_tx_free(origin) {}

std::chrono::nanoseconds RealTimeLine::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_origin);
}

void RealTimeLine::SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) {
  // Setting an id again replaces its earlier deadline; a negative delay counts as due now.
  m_timers[id] = Clock::now() + std::max(delay, std::chrono::nanoseconds{0});
}

void RealTimeLine::Send(std::span<const BYTE> bytes) {
  const auto step = winplat::CharacterTime(m_device_settings);
  // Continues after the last queued byte, or from now if the line was idle. At 1 ms a character, a
  // byte sent at 1.5 ms behind one due at 3 ms is due at 4 ms.
  m_tx_free = std::max(m_tx_free, Clock::now());
  for (BYTE b : bytes) {
    m_tx_free += std::chrono::duration_cast<Clock::duration>(step);
    // The settings travel with the byte, so a later change does not affect it.
    m_out.push_back({m_tx_free, b, m_device_settings});
  }
}

void RealTimeLine::DropPendingToHost() {
  m_out.clear();
  m_tx_free = Clock::now();
}

DWORD RealTimeLine::TakeInjectedErrors() {
  const DWORD errors = m_injected;
  m_injected = 0;
  return errors;
}

void RealTimeLine::Service(winplat::LoopbackDevice& device, std::vector<std::uint8_t>& to_host, DWORD& errors) {
  // A bounded number of rounds, so that a timer set to 0 again and again
  // cannot hold the loop.
  for (int round = 0; round < 64; ++round) {
    const auto now = Clock::now();
    auto due = std::min_element(m_timers.begin(), m_timers.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    if (due == m_timers.end() || due->second > now) break;
    const std::uint32_t id = due->first;
    // Erased before the callback, which may set the same id again; erasing afterwards would lose
    // that new timer.
    m_timers.erase(due);
    device.OnTimer(id);
  }
  const auto now = Clock::now();
  while (!m_out.empty() && m_out.front().due <= now) {
    DWORD byte_errors = 0;
    to_host.push_back(winplat::ReframeCharacter(m_out.front().value, m_out.front().sent_as, m_host_settings,
                                                byte_errors));
    errors |= byte_errors;
    m_out.pop_front();
  }
}

RealTimeLine::Clock::time_point RealTimeLine::NextDeadline() const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, at] : m_timers) next = std::min(next, at);
  if (!m_out.empty()) next = std::min(next, m_out.front().due);
  return next;
}

}  // namespace rxemu

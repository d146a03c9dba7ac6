// A loopback line on the real monotonic clock, for serving the receiver model to a network client.
#include "realtime_line.h"

#include <algorithm>

namespace rxemu {

// Keeps timers and outgoing bytes against a steady clock until the server's loop calls Service,
// which fires due timers first and then hands over due bytes. Send stamps each byte with the time
// its transmission ends and marks chunk ends, the only points at which bytes are released.
// m_tx_free, when the transmitter falls idle, carries the pacing from one Send to the next.
RealTimeLine::RealTimeLine(Clock::time_point origin) : m_origin(origin), m_tx_free(origin) {}

std::chrono::nanoseconds RealTimeLine::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_origin);
}

void RealTimeLine::SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) {
  m_timers[id] = Clock::now() + std::max(delay, std::chrono::nanoseconds{0});
}

void RealTimeLine::Send(std::span<const BYTE> bytes) {
  const auto step = std::chrono::duration_cast<Clock::duration>(winplat::CharacterTime(m_device_settings));
  m_tx_free = std::max(m_tx_free, Clock::now());
  Clock::time_point chunk_first{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    m_tx_free += step;
    if (i == 0 || m_out.back().ends_chunk) chunk_first = m_tx_free;
    m_out.push_back({m_tx_free, bytes[i], m_device_settings, false});
    // At 0.52 ms a byte, the sixth ends 2.6 ms after the first; a seventh would end at 3.1 ms,
    // past kMaxHold, so the chunk closes at six.
    m_out.back().ends_chunk = i + 1 == bytes.size() || m_tx_free + step - chunk_first > kMaxHold;
  }
}

std::size_t RealTimeLine::DueBytes(Clock::time_point now) const {
  std::size_t due = 0;
  for (std::size_t i = 0; i < m_out.size() && m_out[i].due <= now; ++i) {
    if (m_out[i].ends_chunk) due = i + 1;
  }
  return due;
}

void RealTimeLine::DropPendingToHost() {
  m_out.clear();
  // Without this the next Send would wait behind bytes that are gone.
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
    // the new deadline.
    m_timers.erase(due);
    device.OnTimer(id);
  }
  for (std::size_t due = DueBytes(Clock::now()); due > 0; --due) {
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
  // The end of the first chunk: its earlier bytes wait for it.
  for (const OutByte& b : m_out) {
    if (b.ends_chunk) {
      next = std::min(next, b.due);
      break;
    }
  }
  return next;
}

}  // namespace rxemu

// Repeat detection over a window of recent pages.
#include "repeat_detector.h"

#include "message_record.h"

namespace msgrecord {

std::size_t RepeatDetector::KeyHash::operator()(const Key& k) const {
  return static_cast<std::size_t>(k.text_hash ^ (static_cast<std::uint64_t>(k.primary) << 21) ^
                                  (static_cast<std::uint64_t>(k.secondary) << 42));
}

RepeatDetector::RepeatDetector(DWORD window_ms, std::size_t capacity)
    : m_window_ms(window_ms), m_capacity(capacity == 0 ? 1 : capacity) {}

void RepeatDetector::Forget(const Sighting& oldest) {
  // A later sighting of the same page owns the entry now.
  const auto it = m_last.find(oldest.key);
  if (it != m_last.end() && it->second == oldest.at) m_last.erase(it);
}

bool RepeatDetector::Check(const tagWIRELESS_MESSINFO& info, std::string_view text, DWORD now_ms) {
  if (m_window_ms == 0) return false;
  while (!m_order.empty() && now_ms - m_order.front().at > m_window_ms) {
    Forget(m_order.front());
    m_order.pop_front();
  }
  const Key key{info.source_primary, info.source_secondary, Fnv1a(text)};
  const auto it = m_last.find(key);
  const bool repeat = it != m_last.end() && now_ms - it->second <= m_window_ms;
  if (m_order.size() == m_capacity) {
    Forget(m_order.front());
    m_order.pop_front();
  }
  m_order.push_back({key, now_ms});
  m_last[key] = now_ms;
  return repeat;
}

}  // namespace msgrecord

/*
 * Keeps running totals of commands sent and answers received under one mutex; Settle, while
 * waiting is on, blocks until they meet, its limit passes or Stop wakes it.
 */
#include "comm/control_answers.h"

#include <algorithm>

namespace winplat {

void ControlAnswers::Sent(unsigned count) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_sent += count;
}

void ControlAnswers::Answered(unsigned count) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // With 3 sent and all 3 written off by a time-out, a late answer gives min(3, 4) = 3, not credit
  // for the next command.
  m_answered = std::min(m_sent, m_answered + count);
  m_ever_answered = true;
  if (!m_stopped) m_waiting = true;
  m_changed.notify_all();
}

void ControlAnswers::Stop() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_stopped = true;
  m_waiting = false;
  m_changed.notify_all();
}

void ControlAnswers::Restart() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_answered = m_sent;
  m_ever_answered = false;
  m_waiting = true;
  m_stopped = false;
  m_changed.notify_all();
}

bool ControlAnswers::Settle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Stop also satisfies the predicate, so m_waiting is tested again after the wait to return false
  // then.
  if (m_waiting &&
      m_changed.wait_for(lock, limit, [this] { return !m_waiting || m_answered >= m_sent; }) && m_waiting) {
    return true;
  }
  m_answered = m_sent;
  if (!m_ever_answered) m_waiting = false;
  return false;
}

}  // namespace winplat

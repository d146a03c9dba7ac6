// The server's answers to our SET-CONTROL commands, counted, so that a modem
// status read can wait until the server has acted on every line change sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace winplat {

class ControlAnswers {
 public:
  // Counted before the bytes go, so that an answer never arrives uncounted.
  void Sent(unsigned count);
  void Answered(unsigned count);
  // The connection is gone: no answer will come, nobody waits.
  void Stop();
  // A new connection: nothing is outstanding, and the server is waited for
  // until it shows whether it answers.
  void Restart();

  // True once every change sent has been answered; false when it gave up
  // after `limit` or did not wait. What it gave up on counts as answered, so
  // a late answer settles nothing new (unless it comes after a newer change:
  // one read may then be early). A server that has not answered yet is not
  // waited for again after its first time-out, until an answer comes.
  bool Settle(std::chrono::milliseconds limit);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_sent = 0;
  std::uint64_t m_answered = 0;
  bool m_ever_answered = false;
  bool m_waiting = true;     // false: read the state as last reported
  bool m_stopped = false;
};

}  // namespace winplat

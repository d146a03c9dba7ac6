// What rxmon forwards to: the MQTT broker through the spool, and the JSON-lines file; one object that rxmon feeds each message.
#pragma once

#include "file_sink.h"
#include "forward_options.h"
#include "mqtt_sink.h"
#include "spool.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace forward {

// Deliver() and Status() run on the client's thread and never wait for the
// network: a message is appended to the spool (a write(), flushed to disk
// by a thread of its own within half a second) and the publisher is woken.
class Forwarder {
 public:
  using Reporter = std::function<void(const std::string&)>;

  // nullptr with `error` set (a bad settings file, a spool that cannot be
  // opened, an output file that cannot be created).
  static std::unique_ptr<Forwarder> Start(const ForwardOptions& options, Reporter report, std::string& error);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // One delivered message: its stable id, its source and its JSON record.
  void Deliver(std::string_view id, unsigned primary, unsigned secondary, std::string_view json);
  // The receiver's state, for PREFIX/status.
  void Status(const std::string& json);
  // Any thread (rxmon's signal thread on SIGHUP).
  void ReopenOutput();

  // Messages in the spool the broker has not acknowledged (0 without --mqtt).
  std::size_t Spooled() const { return m_spool ? m_spool->Pending() : 0; }

  // Gives the broker until `limit` (or until nothing moves for `stall`) to
  // take what the spool holds, then stops; what is left stays for the next
  // run. The number of messages left.
  std::size_t Finish(std::chrono::milliseconds limit, std::chrono::milliseconds stall);

 private:
  explicit Forwarder(Reporter report) : m_report(std::move(report)) {}
  void FlushLoop();

  const Reporter m_report;
  std::unique_ptr<Spool> m_spool;
  std::unique_ptr<MqttSink> m_mqtt;
  std::unique_ptr<FileSink> m_file;
  bool m_file_failing = false;
  std::uint64_t m_refused = 0;  // messages the full spool did not take since it filled
  bool m_full = false;

  std::mutex m_mutex;
  std::condition_variable m_dirty_changed;
  bool m_dirty = false;
  bool m_stopping = false;
  std::chrono::steady_clock::time_point m_dirty_since;
  std::thread m_flusher;
};

}  // namespace forward

// Publishing the spool to an MQTT broker with libmosquitto: QoS 1 in spool order, removal on PUBACK, a retained status with a last will.
#pragma once

#include "mqtt_settings.h"
#include "mqtt_url.h"
#include "spool.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct mosquitto;

namespace forward {

// Two threads besides the caller's: libmosquitto's network thread (connect,
// reconnect with 1 s doubling to 30 s, PUBACKs) and a publisher that takes
// records from the spool in order, keeping at most kWindow unacknowledged.
// Nothing here waits for the network on the caller's thread: Wake() and
// PublishStatus() only note what is to be done.
class MqttSink {
 public:
  using Reporter = std::function<void(const std::string&)>;
  static constexpr std::size_t kWindow = 100;
  static constexpr unsigned kFirstRetryS = 1;
  static constexpr unsigned kLastRetryS = 30;

  // Connects in the background; nullptr with `error` set when the client
  // cannot be set up (bad TLS files, no memory).
  static std::unique_ptr<MqttSink> Start(const MqttUrl& url, const MqttSettings& settings, Spool& spool,
                                         Reporter report, std::string& error);
  ~MqttSink();
  MqttSink(const MqttSink&) = delete;
  MqttSink& operator=(const MqttSink&) = delete;

  // A record was appended to the spool.
  void Wake();
  // The receiver's state, retained on PREFIX/status; sent again on every connect.
  void PublishStatus(const std::string& payload);
  // Waits until the spool holds nothing pending, `limit` has passed, or no
  // record was acknowledged for `stall`. True when the spool is empty.
  bool Drain(std::chrono::milliseconds limit, std::chrono::milliseconds stall);
  // Publishes "offline" (retained) when connected, disconnects and joins.
  void Stop();

  std::uint64_t Acknowledged() const;

 private:
  MqttSink(const MqttUrl& url, Spool& spool, Reporter report);
  void PublisherLoop();
  static void OnConnect(struct mosquitto*, void* self, int rc);
  static void OnDisconnect(struct mosquitto*, void* self, int rc);
  static void OnPublish(struct mosquitto*, void* self, int mid);

  const MqttUrl m_url;
  const std::string m_status_topic;
  Spool& m_spool;
  const Reporter m_report;
  struct mosquitto* m_client = nullptr;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_connected = false;
  bool m_blocked = false;           // a publish failed on this connection: wait for the next
  bool m_stopping = false;
  bool m_more = true;               // the spool may hold records past m_cursor
  std::uint64_t m_wakes = 0;        // Wake() calls, so a record spooled during a read is not missed
  std::uint64_t m_generation = 0;   // connections made; what was in flight before one is sent again
  std::uint64_t m_cursor = 0;       // the last record published on this connection
  std::unordered_map<int, std::uint64_t> m_inflight;  // MQTT message id -> spool record
  std::vector<int> m_early_acks;    // PUBACKs that came before their publish call returned
  std::string m_status;             // the last status, "" before the first
  bool m_status_due = false;
  int m_status_mid = -1;
  int m_offline_mid = -1;
  bool m_offline_acked = false;
  std::uint64_t m_acknowledged = 0;
  std::chrono::steady_clock::time_point m_last_ack;
  bool m_lost_reported = false;
  int m_refusal_reported = 0;       // the broker's last refusal said, 0 once connected
  std::thread m_publisher;
};

}  // namespace forward

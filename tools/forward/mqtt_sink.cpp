// The MQTT sink: libmosquitto's client with its own network thread, and the publisher that drains the spool.
#include "mqtt_sink.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

namespace forward {

namespace {

// Sends spool records to the broker at QoS 1 and acknowledges them in the spool when their PUBACKs
// arrive. Wake() and PublishStatus() set flags under m_mutex; the publisher thread waits for them,
// reads past m_cursor and publishes, while the callbacks on the network thread free places in the
// window. A successful connect raises m_generation and rewinds the cursor, so unacknowledged
// records go again and a consumer may see duplicates. The publisher releases m_mutex around its
// library calls and then compares the generation to learn whether its work still counts.
constexpr int kKeepaliveS = 30;
constexpr int kQos = 1;
constexpr char kOffline[] = "offline";
// System CA certificates when the settings name no CA file.
constexpr char kSystemCaPath[] = "/etc/ssl/certs";

// The library must be initialised before its other calls, and its init function is not
// thread-safe; call_once covers sinks started from several threads.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The pointer leads into the argument, so it is valid just as long as that string lives unchanged.
// libmosquitto takes NULL, not "", for a value that is not given.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// The URL is copied but the spool is held by reference, so the spool must outlive the sink.
MqttSink::MqttSink(const MqttUrl& url, Spool& spool, Reporter report)
    : m_url(url), m_status_topic(url.prefix + "/status"), m_spool(spool), m_report(std::move(report)) {}

std::unique_ptr<MqttSink> MqttSink::Start(const MqttUrl& url, const MqttSettings& settings, Spool& spool,
                                          Reporter report, std::string& error) {
  InitLibrary();
  std::unique_ptr<MqttSink> sink(new MqttSink(url, spool, std::move(report)));
  // A clean session: the spool, not the broker, remembers what is unacknowledged.
  sink->m_client = mosquitto_new(nullptr, true, sink.get());
  if (sink->m_client == nullptr) {
    error = "cannot create the MQTT client";
    return nullptr;
  }
  mosquitto* client = sink->m_client;
  int rc = mosquitto_int_option(client, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kWindow));
  if (rc == MOSQ_ERR_SUCCESS) {
    // The will travels in the CONNECT packet, so it has to be set before connecting. The broker
    // publishes it when the connection ends without a proper DISCONNECT.
    rc = mosquitto_will_set(client, sink->m_status_topic.c_str(), static_cast<int>(sizeof kOffline - 1), kOffline,
                            kQos, true);
  }
  if (rc == MOSQ_ERR_SUCCESS && (!url.user.empty() || !settings.password.empty())) {
    // MQTT 3.1.1 forbids a password without a user name, so this is caught here with a message
    // that shows where the name goes.
    if (url.user.empty()) {
      error = "a broker password needs a user name in the URL (mqtt://USER@HOST:PORT/PREFIX)";
      return nullptr;
    }
    rc = mosquitto_username_pw_set(client, url.user.c_str(), OrNull(settings.password));
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("cannot set up the MQTT client: ") + mosquitto_strerror(rc);
    return nullptr;
  }
  if (url.tls) {
    // The library needs a CA file or a CA directory; exactly one of the two is passed here.
    rc = mosquitto_tls_set(client, OrNull(settings.ca_file), settings.ca_file.empty() ? kSystemCaPath : nullptr,
                           OrNull(settings.cert_file), OrNull(settings.key_file), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      error = std::string("cannot use the TLS files (ca_file, cert_file, key_file): ") + mosquitto_strerror(rc);
      return nullptr;
    }
  } else if (!settings.ca_file.empty() || !settings.cert_file.empty()) {
    // key_file needs no test of its own: LoadMqttSettings() accepts it only together with
    // cert_file.
    error = "TLS files were given but the broker URL is mqtt://, not mqtts://";
    return nullptr;
  }
  mosquitto_reconnect_delay_set(client, kFirstRetryS, kLastRetryS, true);
  // The callbacks and m_last_ack are set before mosquitto_loop_start() creates the network thread,
  // so no event is missed and no lock is needed yet.
  mosquitto_connect_callback_set(client, &MqttSink::OnConnect);
  mosquitto_disconnect_callback_set(client, &MqttSink::OnDisconnect);
  mosquitto_publish_callback_set(client, &MqttSink::OnPublish);

  sink->m_last_ack = std::chrono::steady_clock::now();
  rc = mosquitto_connect_async(client, url.host.c_str(), url.port, kKeepaliveS);
  if (rc != MOSQ_ERR_SUCCESS) {
    // The network thread keeps trying; the spool keeps what comes meanwhile.
    sink->m_report("cannot reach the MQTT broker " + url.Text() + ": " +
                   (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc)) +
                   "; trying again after 1 s, doubling to 30 s; messages wait in the spool");
    // Keeps OnDisconnect() from reporting the same outage a second time; OnConnect() clears it.
    sink->m_lost_reported = true;
  }
  rc = mosquitto_loop_start(client);
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("cannot start the MQTT network thread: ") + mosquitto_strerror(rc);
    return nullptr;
  }
  sink->m_publisher = std::thread(&MqttSink::PublisherLoop, sink.get());
  return sink;
}

MqttSink::~MqttSink() {
  Stop();
  if (m_client != nullptr) mosquitto_destroy(m_client);
}

void MqttSink::Wake() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_more = true;
  ++m_wakes;
  m_changed.notify_all();
}

void MqttSink::PublishStatus(const std::string& payload) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Replaces a status that has not gone out yet, so just the newest is sent. It is kept after
  // sending, for the next connect.
  m_status = payload;
  m_status_due = true;
  m_changed.notify_all();
}

std::uint64_t MqttSink::Acknowledged() const {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_acknowledged;
}

void MqttSink::OnConnect(mosquitto*, void* self, int rc) {
  auto* sink = static_cast<MqttSink*>(self);
  if (rc != 0) {
    {
      // Said once until a connection is made, not at every try.
      std::lock_guard<std::mutex> guard(sink->m_mutex);
      // The same refusal code is passed over on each retry, but a different one is reported, since
      // the cause has changed.
      if (sink->m_refusal_reported == rc) return;
      sink->m_refusal_reported = rc;
      sink->m_lost_reported = true;
    }
    std::string reason = mosquitto_connack_string(rc);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    sink->m_report("the MQTT broker " + sink->m_url.Text() + " refused the connection: " + reason +
                   "; trying again after 1 s, doubling to 30 s; messages wait in the spool");
    return;
  }
  const std::size_t pending = sink->m_spool.Pending();
  {
    std::lock_guard<std::mutex> guard(sink->m_mutex);
    sink->m_connected = true;
    sink->m_blocked = false;
    // The publisher may be in the middle of a read or publish without the lock. The new number
    // tells it that its cursor and message id belong to the previous connection.
    ++sink->m_generation;
    // Everything unacknowledged goes again, oldest first: the broker of a
    // clean session keeps nothing of the last connection.
    sink->m_inflight.clear();
    sink->m_early_acks.clear();
    sink->m_cursor = 0;
    sink->m_more = true;
    sink->m_status_due = !sink->m_status.empty();
    sink->m_lost_reported = false;
    sink->m_refusal_reported = 0;
    sink->m_changed.notify_all();
  }
  sink->m_report("connected to the MQTT broker " + sink->m_url.Text() + "; " + std::to_string(pending) +
                 " messages in the spool");
}

void MqttSink::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* sink = static_cast<MqttSink*>(self);
  bool report = false;
  {
    std::lock_guard<std::mutex> guard(sink->m_mutex);
    sink->m_connected = false;
    // rc is 0 when the disconnect was asked for, as in Stop(), and that is no loss to report.
    report = rc != 0 && !sink->m_stopping && !sink->m_lost_reported;
    if (report) sink->m_lost_reported = true;
    sink->m_changed.notify_all();
  }
  if (report) {
    std::string reason = mosquitto_strerror(rc);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    sink->m_report("lost the MQTT broker " + sink->m_url.Text() + " (" + reason +
                   "); messages wait in the spool; reconnecting after 1 s, doubling to 30 s");
  }
}

void MqttSink::OnPublish(mosquitto*, void* self, int mid) {
  auto* sink = static_cast<MqttSink*>(self);
  std::lock_guard<std::mutex> guard(sink->m_mutex);
  if (mid == sink->m_offline_mid) {
    sink->m_offline_acked = true;
  } else if (mid != sink->m_status_mid) {
    const auto found = sink->m_inflight.find(mid);
    if (found == sink->m_inflight.end()) {
      // Either the publish call has not returned yet, or it is a PUBACK of
      // the last connection (its record went again): the next return sorts it.
      sink->m_early_acks.push_back(mid);
      return;
    }
    // Removed from the spool and from the window under one lock, so the publisher sees both or
    // neither when it wakes.
    sink->m_spool.Ack(found->second);
    sink->m_inflight.erase(found);
    ++sink->m_acknowledged;
    sink->m_last_ack = std::chrono::steady_clock::now();
  }
  sink->m_changed.notify_all();
}

void MqttSink::PublisherLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // A status may go while the window is full, but records wait: with 100 in flight nothing more
    // is read until a PUBACK brings the number to 99. After a failed publish, m_blocked holds back
    // both until OnConnect() clears it.
    m_changed.wait(lock, [&] {
      return m_stopping ||
             (m_connected && !m_blocked && (m_status_due || (m_more && m_inflight.size() < kWindow)));
    });
    if (m_stopping) return;
    const std::uint64_t generation = m_generation;
    if (m_status_due) {
      // Cleared before the lock is released, so a PublishStatus() during the publish sets it again
      // and the newer text follows.
      m_status_due = false;
      const std::string status = m_status;
      lock.unlock();
      int mid = 0;
      const int rc = mosquitto_publish(m_client, &mid, m_status_topic.c_str(), static_cast<int>(status.size()),
                                       status.data(), kQos, true);
      lock.lock();
      if (rc == MOSQ_ERR_SUCCESS) {
        m_status_mid = mid;
      } else if (generation == m_generation) {
        m_status_due = true;
        m_blocked = true;
      }
      continue;
    }
    const std::uint64_t after = m_cursor;
    const std::uint64_t wakes = m_wakes;
    lock.unlock();
    std::optional<SpoolEntry> entry = m_spool.Next(after);
    lock.lock();
    // OnConnect() has set the cursor back to 0, so this entry may no longer be the next in order;
    // the read starts over.
    if (generation != m_generation) continue;
    if (!entry) {
      // If Wake() ran during the read, the empty answer may be out of date, so m_more stays set
      // and the spool is read again.
      if (wakes == m_wakes) m_more = false;
      continue;
    }
    const std::string topic = m_url.prefix + "/" + entry->subtopic;
    lock.unlock();
    int mid = 0;
    const int rc = mosquitto_publish(m_client, &mid, topic.c_str(), static_cast<int>(entry->payload.size()),
                                     entry->payload.data(), kQos, false);
    lock.lock();
    // The network thread can handle the PUBACK before the publish call returns here, when
    // m_inflight has no entry for mid yet; OnPublish() then left it in m_early_acks.
    const bool acked_early = std::find(m_early_acks.begin(), m_early_acks.end(), mid) != m_early_acks.end();
    // Only the publish just made can have been early; any other is stale.
    m_early_acks.clear();
    if (generation != m_generation) continue;  // reconnected meanwhile: it goes again from the start
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NOMEM) {
      // The connection is going; the record goes again on the next one.
      m_blocked = true;
      continue;
    }
    // The cursor passes a record once the library has accepted it or refused it for good. The
    // connection errors above leave it in place.
    m_cursor = entry->seq;
    if (rc != MOSQ_ERR_SUCCESS) {
      // No connection will ever take it: said, and dropped so it cannot stop the rest.
      lock.unlock();
      m_report("cannot publish message " + entry->id + " (" + mosquitto_strerror(rc) +
               "); it is dropped from the spool");
      m_spool.Ack(entry->seq);
      lock.lock();
      continue;
    }
    // The PUBACK has already been and gone, so an m_inflight entry would hold a place in the
    // window until the next connect.
    if (acked_early) {
      m_spool.Ack(entry->seq);
      ++m_acknowledged;
      m_last_ack = std::chrono::steady_clock::now();
      m_changed.notify_all();
    } else {
      m_inflight[mid] = entry->seq;
    }
  }
}

bool MqttSink::Drain(std::chrono::milliseconds limit, std::chrono::milliseconds stall) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(m_mutex);
  // The stall time counts from this call, so a long quiet spell before it does not end the wait at
  // once.
  m_last_ack = std::max(m_last_ack, std::chrono::steady_clock::now());
  for (;;) {
    if (m_spool.Pending() == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    // With a limit of 10 s and a stall of 3 s, a last PUBACK at 2 s ends the wait at 5 s, while
    // one at 8 s leaves the limit of 10 s in force.
    const auto give_up = std::min(deadline, m_last_ack + stall);
    if (now >= give_up) return false;
    m_changed.wait_until(lock, give_up);
  }
}

void MqttSink::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Lets a second call return at once, such as the destructor's after an explicit Stop(). After
    // a failed Start() m_stopping is still false, so the client is shut down below.
    if (m_stopping && !m_publisher.joinable()) return;
    m_stopping = true;
    m_changed.notify_all();
  }
  // The publisher must be gone before "offline" is sent, or it could publish an older status after
  // it and leave that one retained.
  if (m_publisher.joinable()) m_publisher.join();
  if (m_client == nullptr) return;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_connected) {
    lock.unlock();
    int mid = 0;
    // An orderly disconnect makes the broker discard the will, so "offline" has to be published
    // explicitly.
    const int rc = mosquitto_publish(m_client, &mid, m_status_topic.c_str(), static_cast<int>(sizeof kOffline - 1),
                                     kOffline, kQos, true);
    lock.lock();
    if (rc == MOSQ_ERR_SUCCESS) {
      m_offline_mid = mid;
      // As in PublisherLoop(), the PUBACK may have come before its id was known here.
      m_offline_acked = std::find(m_early_acks.begin(), m_early_acks.end(), mid) != m_early_acks.end();
      // Waits for the PUBACK so that the disconnect does not overtake the message, but for 2 s at
      // most and not once the connection is lost.
      m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_offline_acked || !m_connected; });
    }
  }
  lock.unlock();
  // Must come before mosquitto_loop_stop(), which without force waits for the network thread, and
  // that thread ends after a requested disconnect.
  mosquitto_disconnect(m_client);
  mosquitto_loop_stop(m_client, false);
}

}  // namespace forward

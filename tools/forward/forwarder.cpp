// The forwarder: spool, MQTT sink and file sink behind one call per message, and the thread that flushes the spool to disk.
#include "forwarder.h"

#include "mqtt_settings.h"

namespace forward {

namespace {

// A message is on disk at most this long after it was spooled (plus the
// time the flush takes), so a power loss costs under a second of messages.
constexpr std::chrono::milliseconds kFlushDelay(500);

// Picks the largest unit that divides the size exactly, so the text loses nothing: 67108864 gives
// "64M", 1572864 gives "1536K" and 1500 gives "1500 bytes".
std::string Size(std::uint64_t bytes) {
  if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + "M";
  if (bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + "K";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::unique_ptr<Forwarder> Forwarder::Start(const ForwardOptions& options, Reporter report, std::string& error) {
  std::unique_ptr<Forwarder> forwarder(new Forwarder(std::move(report)));
  if (options.output_path != nullptr) {
    forwarder->m_file = FileSink::Open(options.output_path, error);
    if (!forwarder->m_file) return nullptr;
  }
  if (options.mqtt) {
    // Loaded before the spool is opened, so a bad settings file fails without touching the spool
    // directory. The settings live until the end of this block, where their destructor wipes the
    // password.
    const std::optional<MqttSettings> settings = LoadMqttSettings(options.settings_path, error);
    if (!settings) return nullptr;
    Spool::Options spool_options;
    spool_options.directory = options.spool_dir;
    spool_options.max_bytes = options.spool_max;
    // Small enough that acknowledged segments leave the disk well before the limit.
    spool_options.segment_bytes = std::min<std::uint64_t>(1ull << 20, options.spool_max / 8);
    forwarder->m_spool = Spool::Open(spool_options, forwarder->m_report, error);
    if (!forwarder->m_spool) return nullptr;
    if (const std::size_t pending = forwarder->m_spool->Pending(); pending != 0) {
      forwarder->m_report("the spool " + options.spool_dir + " holds " + std::to_string(pending) +
                          " messages from an earlier run; they are sent first (a consumer may see some twice, "
                          "with the same id)");
    }
    forwarder->m_mqtt = MqttSink::Start(*options.mqtt, *settings, *forwarder->m_spool, forwarder->m_report, error);
    if (!forwarder->m_mqtt) return nullptr;
    // Started last: on the returns above, Finish() leaves at once because m_mqtt is null, and a
    // running thread would then be destroyed unjoined, which terminates the program.
    forwarder->m_flusher = std::thread(&Forwarder::FlushLoop, forwarder.get());
  }
  return forwarder;
}

// A zero limit skips the wait for the broker but still stops the threads and syncs the spool.
// After an earlier Finish() this does nothing, as m_mqtt is already null.
Forwarder::~Forwarder() { Finish(std::chrono::milliseconds(0), std::chrono::milliseconds(0)); }

void Forwarder::Deliver(std::string_view id, unsigned primary, unsigned secondary, std::string_view json) {
  if (m_file) {
    std::string error;
    const bool ok = m_file->Write(json, error);
    // Said once per run of failures, not once per message.
    if (!ok && !m_file_failing) m_report(error);
    m_file_failing = !ok;
  }
  if (!m_spool) return;
  const Spool::AppendResult result = m_spool->Append(id, SourceSubtopic(primary, secondary), json);
  if (result == Spool::AppendResult::Full) {
    if (!m_full) {
      m_report("WARNING: the spool " + m_spool->Directory() + " is full (" + Size(m_spool->Bytes()) +
               " of messages the broker has not taken; --spool-max): new messages are not forwarded to the broker until "
               "it takes the spooled ones; they still reach standard output and --output");
      m_full = true;
    }
    ++m_refused;
    return;
  }
  if (result != Spool::AppendResult::Spooled) return;
  if (m_full) {
    m_report("the spool " + m_spool->Directory() + " has room again; " + std::to_string(m_refused) +
             " messages were not forwarded to the broker while it was full");
    m_full = false;
    m_refused = 0;
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only the first message after a flush sets the time, so a steady stream cannot push the flush
    // back: messages at 0, 200 and 400 ms are all due at 500 ms.
    if (!m_dirty) {
      m_dirty = true;
      m_dirty_since = std::chrono::steady_clock::now();
      m_dirty_changed.notify_all();
    }
  }
  m_mqtt->Wake();
}

void Forwarder::Status(const std::string& json) {
  if (m_mqtt) m_mqtt->PublishStatus(json);
}

void Forwarder::ReopenOutput() {
  if (m_file) m_file->RequestReopen();
}

void Forwarder::FlushLoop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_dirty_changed.wait(lock, [&] { return m_dirty || m_stopping; });
    // A stop that finds the spool dirty goes on to one more Sync() without the delay, and leaves
    // on the next round.
    if (!m_dirty && m_stopping) return;
    m_dirty_changed.wait_until(lock, m_dirty_since + kFlushDelay, [&] { return m_stopping; });
    // Cleared before the lock is released, so a message appended while Sync() runs marks the spool
    // dirty again and gets a flush of its own.
    m_dirty = false;
    lock.unlock();
    m_spool->Sync();
    lock.lock();
  }
}

std::size_t Forwarder::Finish(std::chrono::milliseconds limit, std::chrono::milliseconds stall) {
  if (!m_mqtt) return 0;
  if (limit.count() > 0) m_mqtt->Drain(limit, stall);
  // The publisher and the network thread must end before Pending() is read below, or a late PUBACK
  // could make the returned count wrong.
  m_mqtt->Stop();
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
    m_dirty_changed.notify_all();
  }
  if (m_flusher.joinable()) m_flusher.join();
  m_spool->Sync();
  const std::size_t left = m_spool->Pending();
  // The sink refers to the spool, so it goes first. Deliver() must not be called after this: it
  // would still find a spool but no sink to wake.
  m_mqtt.reset();
  return left;
}

}  // namespace forward

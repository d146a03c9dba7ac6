// MessageManager: the stack session, packet intake, message fetch and queue, status reports and runtime events.
#include "delivery/message_manager.h"

#include "config/config_source.h"
#include "config/debug_log.h"
#include "delivery/delivery_host.h"
#include "delivery/message_outcome.h"
#include "delivery/network_clock.h"
#include "delivery/packet_log_writer.h"
#include "delivery/reception_statistics.h"
#include "delivery/source_list.h"
#include "core/context_services.h"
#include "core/receiver_device.h"
#include "core/status_codes.h"
#include "core/status_sink.h"

#include <pagestack/message_attributes.h>
#include <pagestack/pagestack.h>
#include <winplat/base.h>
#include <winplat/msg.h>
#include <winplat/time.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace recvdev {

namespace {

// Feeds packet words to the paging stack and turns the stack's callbacks into queued messages,
// status posts and log lines. StartSession opens the session, ProcessPacket hands over each word,
// and the stack answers through StackCallback with a ready message, a status report or a runtime
// event. A ready message is copied out, classified and put in a ring that TakeMessage empties on
// the other thread. The host must be attached first, since log, settings, device and posts are
// reached through it.
constexpr DWORD kErrorTextSize = 512;
constexpr DWORD kRuntimeIgnoredFirst = 0x40;
constexpr DWORD kRuntimeIgnoredLast = 0x7F;

// Status report bits: stack flags in the high half, the receiver's status word in the low half.
constexpr DWORD kReportPartIdTwice = 1u << 16;
constexpr DWORD kReportBufferOverflow = 1u << 0;
constexpr DWORD kReportHardware = 1u << 4;
constexpr DWORD kReportCarrier = 1u << 15;

// Holds a critical section for the length of a scope, so an early return or an exception also
// releases it. The same thread may enter again without blocking itself.
class Locked {
 public:
  explicit Locked(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
  ~Locked() { LeaveCriticalSection(&m_section); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION& m_section;
};

unsigned long U(DWORD value) { return value; }

unsigned ThisYear() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now.wYear;
}

void LogClockChange(DebugLog& log, const NetworkClock::Update& update) {
  if (update.change == NetworkClock::Change::Known) {
    log.Printf("Network time known: %s\n", NetworkTimeText(update.now).c_str());
  } else if (update.change == NetworkClock::Change::Jumped) {
    log.Printf("WARNING: Network time jumped from %s to %s\n", NetworkTimeText(update.before).c_str(),
               NetworkTimeText(update.now).c_str());
  }
}

}  // namespace

// The device context as the manager's host. The context loads its settings
// and makes its device during Open, after Attach, so every call asks anew.
class MessageManager::ContextHost : public DeliveryHost {
 public:
  explicit ContextHost(ContextServices& context) : m_context(context) {}
  DebugLog& Log() override { return m_context.Log(); }
  const ConfigSource* Config() override { return m_context.Config(); }
  ReceiverDevice* Device() override { return m_context.Device(); }
  void PostStatusEvent(DWORD event) override { m_context.Status().PostEvent(event); }
  void PostStatusMessage(UINT message) override { m_context.Status().Post(message, 0, 0); }
  void PostNotify() override { m_context.NotifyMessageQueued(); }

 private:
  ContextServices& m_context;
};

struct MessageManager::Impl {
  Impl() { InitializeCriticalSection(&lock); }
  ~Impl() { DeleteCriticalSection(&lock); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static DWORD StackCallback(DWORD_PTR user_value, DWORD kind, DWORD_PTR value, DWORD reserved);
  void LogStackError(DWORD code);
  void FetchMessage(const BYTE* message);
  void Queue(BYTE* text, tagWIRELESS_MESSINFO* info);
  void OnStatusReport(DWORD value);
  void OnRuntimeEvent(DWORD value);
  // Null until a session has started, so source changes made earlier reach the list without a
  // device.
  ReceiverDevice* DeviceIfStarted() { return stack_started.load() ? host->Device() : nullptr; }

  DeliveryHost* host = nullptr;
  DWORD session = CVFS_INVALID_SESSION;
  CRITICAL_SECTION lock{};
  bool session_open = false;
  std::atomic<bool> stack_started{false};
  bool carrier_present = true;
  SourceList sources;
  std::array<std::unique_ptr<QueuedMessage>, kQueueSlots> queue;
  DWORD head = 0;
  DWORD tail = 0;
  ReceptionStatistics statistics;
  std::atomic<bool> replaying{false};
  PacketLogWriter packet_log;
  // Written on the packet thread under the lock; read there without it.
  NetworkClock clock{ThisYear()};
};

// Ends with a newline, so it completes the log line that a caller began with a Printf lacking one.
void MessageManager::Impl::LogStackError(DWORD code) {
  char text[kErrorTextSize];
  CVFSGetErrorString(code, text, sizeof text);
  host->Log().Printf("%s\n", text);
}

DWORD MessageManager::Impl::StackCallback(DWORD_PTR user_value, DWORD kind, DWORD_PTR value, DWORD /*reserved*/) {
  auto* impl = reinterpret_cast<Impl*>(user_value);
  switch (static_cast<StackEventKind>(kind)) {
    case StackEventKind::MessageReady:
      impl->FetchMessage(reinterpret_cast<const BYTE*>(value));
      break;
    case StackEventKind::StatusReport:
      impl->OnStatusReport(static_cast<DWORD>(value));
      break;
    case StackEventKind::RuntimeEvent:
      impl->OnRuntimeEvent(static_cast<DWORD>(value));
      break;
    default:
      // Control words are the serial link's business, not delivery's.
      break;
  }
  return 0;
}

void MessageManager::Impl::FetchMessage(const BYTE* message) {
  DebugLog& log = host->Log();
  BYTE attributes[CVFS_ATTRIBUTE_BYTES];
  if (!CVFSGetMsgAttrib(session, message, attributes, 0)) {
    const DWORD code = GetLastError();
    log.Printf("ERROR: MsgMgr Attrib fail :");
    LogStackError(code);
    return;
  }
  const pagestack::MessageAttributes record(attributes);
  const DWORD characters = record.Characters();
  // One byte at least, so that an empty message is not taken for a failed
  // allocation; the record still says 0.
  auto* text = static_cast<BYTE*>(std::malloc(characters == 0 ? 1 : characters));
  auto* info = static_cast<tagWIRELESS_MESSINFO*>(std::calloc(1, sizeof(tagWIRELESS_MESSINFO)));
  bool queued = false;
  if (text == nullptr || info == nullptr) {
    log.Printf("ERROR: Memory allocation failure len %lu\n", U(characters));
  } else {
    bool found;
    {
      // The client's thread may be changing the list right now.
      Locked guard(lock);
      found = sources.Lookup(record.AddressIndex(), replaying.load() ? SourceList::Replay::Yes : SourceList::Replay::No,
                             &info->source_primary, &info->source_secondary);
    }
    if (!found) {
      log.Printf("ERROR: Msg source retrieval failure\n");
    } else {
      info->size = sizeof(tagWIRELESS_MESSINFO);
      info->length = characters;
      const BOOL read = CVFSGetMsg(session, message, text, characters, nullptr);
      const DWORD code = read ? 0 : GetLastError();
      if (read || code == CVFS_ERR_SIGNATURE) {
        const MessageOutcome outcome =
            ClassifyMessage(attributes, read ? SignatureCheck::Passed : SignatureCheck::Failed);
        info->error_indicator = outcome.indicator;
        info->kind = MessageKindOf(record.Type());
        queued = true;  // the queue owns both blocks from here, whatever happens to the message
        Queue(text, info);
        Locked guard(lock);
        statistics.CountMessage(outcome.category, *host);
      } else {
        log.Printf("ERROR: MsgMgr read fail %lu: ", U(code));
        LogStackError(code);
      }
    }
  }
  if (!queued) {
    std::free(text);
    std::free(info);
  }
  if (!CVFSDeleteMsg(session, message)) {
    const DWORD code = GetLastError();
    log.Printf("ERROR: MsgMgr remove fail %lu:", U(code));
    LogStackError(code);
  }
}

void MessageManager::Impl::Queue(BYTE* text, tagWIRELESS_MESSINFO* info) {
  std::unique_ptr<QueuedMessage> message;
  try {
    message = std::make_unique<QueuedMessage>(text, info);
    message->SetNetworkTime(clock.Now());
  } catch (const std::bad_alloc&) {
    std::free(text);
    std::free(info);
    return;
  }
  bool stored = false;
  {
    Locked guard(lock);
    const DWORD next = (tail + 1) % kQueueSlots;
    if (next != head) {
      queue[tail] = std::move(message);
      tail = next;
      stored = true;
    }
  }
  if (stored) {
    host->PostNotify();
  } else {
    host->Log().Printf("ERROR: Could not store message.  Deleting\n");
  }
}

// Carrier changes are reported once each through carrier_present, but the two directions differ: a
// return needs only the carrier bit, a loss needs the hardware bit with the carrier bit clear.
// Starting from true, 0x0010 posts a loss, a second 0x0010 posts only that the hardware responds,
// and 0x8010 then posts the return.
void MessageManager::Impl::OnStatusReport(DWORD value) {
  DebugLog& log = host->Log();
  ReceiverDevice* device = host->Device();
  if (value & kReportPartIdTwice) {
    log.Printf("ERROR: Device disabled. Resetting...\n");
    if (device != nullptr) device->ResetReceiver();
  }
  if (value & kReportBufferOverflow) {
    log.Printf("ERROR: Device buffer overflow. Resetting...\n");
    if (device != nullptr) device->ResetReceiver();
  }
  if ((value & kReportCarrier) && !carrier_present) {
    carrier_present = true;
    host->PostStatusEvent(StatusCarrierDetected);
    log.Printf("Device detected carrier signal\n");
  }
  if (!(value & kReportHardware)) return;
  host->PostStatusEvent(StatusHardwareResponding);
  if (!(value & kReportCarrier) && carrier_present) {
    carrier_present = false;
    host->PostStatusEvent(StatusCarrierLost);
    log.Printf("WARNING: Device failed to detect carrier signal\n");
  }
}

void MessageManager::Impl::OnRuntimeEvent(DWORD value) {
  // Unsigned arithmetic: a value below the base wraps to a large code, falls outside the ignored
  // range and is logged. Base + 0x50 is ignored, base + 0x80 is logged.
  const DWORD code = value - CVFS_ERR_RUNTIME_BASE;
  // Events the stack recovers from on its own, too frequent to log.
  if (code >= kRuntimeIgnoredFirst && code <= kRuntimeIgnoredLast) return;
  host->Log().Printf("MsgMgr runtime error: ");
  LogStackError(value);
}

MessageManager::MessageManager() : m_impl(std::make_unique<Impl>()) {}

MessageManager::~MessageManager() {
  // A session left open would call back into a freed object. Nothing is
  // logged: the owner's log may already be gone.
  if (m_impl->session_open) {
    m_impl->session_open = false;
    CVFSShutdown(m_impl->session);
  }
}

void MessageManager::Attach(ContextServices& context) {
  m_context_host = std::make_unique<ContextHost>(context);
  m_impl->host = m_context_host.get();
}

void MessageManager::AttachHost(DeliveryHost& host) { m_impl->host = &host; }

DWORD MessageManager::Open() {
  const ConfigSource* config = m_impl->host->Config();
  const bool replaying = config != nullptr && config->ReplayPacketLog() != 0;
  m_impl->replaying = replaying;
  // A replay never records, so it cannot overwrite its own input.
  if (config != nullptr && config->CreatePacketLog() != 0 && !replaying) {
    m_impl->packet_log.Open(config->PacketLogPath());
  }
  return 0;
}

DWORD MessageManager::Close() {
  Impl& m = *m_impl;
  if (m.stack_started.load()) {
    Locked guard(m.lock);
    m.statistics.WriteToLog(m.host->Log(), m.sources.Count());
  }
  try {
    m.packet_log.Close();
  } catch (DWORD code) {
    // The queue must still be emptied; the file is gone either way.
    m.host->Log().Printf("ERROR: Could not close packet file %lu\n", U(code));
  }
  Locked guard(m.lock);
  for (auto& slot : m.queue) slot.reset();
  m.head = 0;
  m.tail = 0;
  return 0;
}

DWORD MessageManager::StartSession() {
  Impl& m = *m_impl;
  const BOOL started = CVFSStartup(&m.session, &Impl::StackCallback, reinterpret_cast<DWORD_PTR>(&m));
  m.stack_started = started != 0;
  m.session_open = started != 0;
  if (started) return 0;
  const DWORD code = GetLastError();
  m.host->Log().Printf("ERROR in lib startup: ");
  m.LogStackError(code);
  return code;
}

// Returns 0 in every case: a failed shutdown is only logged, and the session counts as closed even
// then, so it is not tried again.
DWORD MessageManager::EndSession() {
  Impl& m = *m_impl;
  if (!m.session_open) return 0;
  m.session_open = false;
  if (!CVFSShutdown(m.session)) {
    const DWORD code = GetLastError();
    m.host->Log().Printf("ERROR in lib shutdown: ");
    m.LogStackError(code);
  }
  return 0;
}

DWORD MessageManager::ProcessPacket(BYTE packet[4]) {
  Impl& m = *m_impl;
  m.packet_log.Append(packet, m.host->Log());
  NetworkClock::Update clock_update;
  {
    Locked guard(m.lock);
    m.statistics.CountPacket(packet, *m.host);
    // Before the stack: the messages this packet finishes belong to the frame it names.
    clock_update = m.clock.Take(static_cast<std::uint32_t>(packet[0]) | static_cast<std::uint32_t>(packet[1]) << 8 |
                                static_cast<std::uint32_t>(packet[2]) << 16 |
                                static_cast<std::uint32_t>(packet[3]) << 24);
  }
  LogClockChange(m.host->Log(), clock_update);
  if (!CVFSProcessPacket(m.session, packet)) {
    const DWORD code = GetLastError();
    m.host->Log().Printf("ERROR MsgMgr returned: ");
    m.LogStackError(code);
    if (code == CVFS_ERR_UNRECOVERABLE) throw DWORD{0xFFFFFFFF};
  }
  return 0;
}

std::optional<NetworkDateTime> MessageManager::NetworkTime() const {
  Locked guard(m_impl->lock);
  return m_impl->clock.Now();
}

bool MessageManager::StackStarted() const { return m_impl->stack_started.load(); }

// Moves the message out, so the caller owns it and the slot is left null.
std::unique_ptr<QueuedMessage> MessageManager::TakeMessage() {
  Impl& m = *m_impl;
  Locked guard(m.lock);
  if (m.head == m.tail) return nullptr;
  std::unique_ptr<QueuedMessage> message = std::move(m.queue[m.head]);
  m.head = (m.head + 1) % kQueueSlots;
  return message;
}

DWORD MessageManager::QueuedCount() const {
  Locked guard(m_impl->lock);
  // Adding the slot count first keeps the subtraction from going below zero once tail has wrapped:
  // tail 2 and head 62 give (2 + 64 - 62) % 64 = 4.
  return (m_impl->tail + kQueueSlots - m_impl->head) % kQueueSlots;
}

LONG MessageManager::SourceCount() const {
  Locked guard(m_impl->lock);
  return m_impl->sources.Count();
}

LONG MessageManager::FirstSourcePosition(LONG* position) const { return m_impl->sources.First(position); }

LONG MessageManager::NextSourcePosition(LONG* position) const { return m_impl->sources.Next(position); }

LONG MessageManager::DeleteSourceAt(LONG position) {
  Impl& m = *m_impl;
  LONG result;
  {
    Locked guard(m.lock);
    result = m.sources.Delete(position, m.DeviceIfStarted());
  }
  // Posted after unlocking, and only when the list reported success with 0.
  if (result == 0) m.host->PostStatusMessage(StatusMsgActivation);
  return result;
}

LONG MessageManager::AddSource(const tagWIRELESS_SOURCE* source) {
  Impl& m = *m_impl;
  LONG result;
  {
    Locked guard(m.lock);
    result = m.sources.Add(source, m.DeviceIfStarted());
  }
  if (result == 0) m.host->PostStatusMessage(StatusMsgActivation);
  return result;
}

LONG MessageManager::GetSource(LONG position, tagWIRELESS_SOURCE* source) const {
  return m_impl->sources.Get(position, source);
}

DWORD MessageManager::ActivationStatus() const { return static_cast<DWORD>(SourceCount()); }

// The snapshot is filled in one hold of the lock, so the packet thread cannot change a counter
// halfway through the copy.
void MessageManager::TakePhaseSnapshot(PhaseCounters& out) {
  Locked guard(m_impl->lock);
  m_impl->statistics.TakePhaseSnapshot(out);
}

void MessageManager::ResetPhaseCounters() {
  Locked guard(m_impl->lock);
  m_impl->statistics.ResetPhaseCounters();
}

void MessageManager::TakePacketSnapshot(PacketCounters& out) {
  Locked guard(m_impl->lock);
  m_impl->statistics.TakePacketSnapshot(out);
}

void MessageManager::ResetPacketCounters() {
  Locked guard(m_impl->lock);
  m_impl->statistics.ResetPacketCounters();
}

void MessageManager::ResetSignalMeasurement() {
  Locked guard(m_impl->lock);
  m_impl->statistics.ResetSignalMeasurement();
}

}  // namespace recvdev

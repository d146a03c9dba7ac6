// The receiver model: the paging receiver's side of the serial line, as a loopback device.
#include "receiver_model.h"

#include <winplat/comm.h>

#include <algorithm>
#include <cstdio>

#include "pnp_id.h"

namespace rxemu {

namespace rp = wire;

namespace {

// Plays the receiver by reacting to a loopback line's callbacks: opening and closing, host line
// changes, host bytes and timers. DTR and RTS edges move the mode between ready, released and
// resetting; bytes go through ParseCommands to HandleCommand, whose answers wait in a queue for
// their timer. The packet feed and the fault windows run on timers of their own, measured from the
// first opening. Whatever is sent is also recorded, so that DropLine can tell which data frames
// were cut off.
enum TimerId : std::uint32_t {
  kTimerDsr = 1,
  kTimerIdent,
  kTimerAnswer,
  kTimerResetDone,
  kTimerFeed,
  kTimerFaultEdge,
  kTimerFaultTick,
};

constexpr Duration kPulseGap = std::chrono::milliseconds(100);
constexpr Duration kShortPulse = std::chrono::milliseconds(1);
constexpr Duration kFaultTickPeriod = std::chrono::seconds(1);
// None of these can begin a frame, so the host's reader skips them.
constexpr std::uint8_t kJunk[] = {0x55, 0xAA, 0x3C, 0xF0, 0x0F, 0x99, 0x66};

winplat::LoopbackLineSettings LinkSettings() {
  return {rp::kLinkBaudRate, rp::kLinkDataBits, NOPARITY, ONESTOPBIT};
}
winplat::LoopbackLineSettings IdentSettings() {
  return {rp::kIdentBaudRate, rp::kIdentDataBits, NOPARITY, ONESTOPBIT};
}

// Makes the identification fit for an event line: its revision bytes 0x01 0x24 come out as \x01
// and a plain $, since 0x24 is printable.
std::string Printable(const std::string& id) {
  std::string text;
  char part[8];
  for (unsigned char c : id) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      std::snprintf(part, sizeof part, "\\x%02X", c);
      text += part;
    }
  }
  return text;
}

}  // namespace

// m_options is declared before m_feed, so the feed is built from the filled member and not from
// the moved-from parameter.
ReceiverModel::ReceiverModel(ReceiverOptions options) : m_options(std::move(options)), m_feed(m_options) {
  m_eeprom.fill(0xFF);
  m_active = m_eeprom;
  m_fault_was_active.assign(m_options.faults.size(), false);
  m_status_fault_reported.assign(m_options.faults.size(), false);
}

void ReceiverModel::SetEventSink(EventSink sink) {
  std::lock_guard lock(m_mutex);
  m_sink = std::move(sink);
}

ReceiverCounters ReceiverModel::Counters() const {
  std::lock_guard lock(m_mutex);
  return m_counters;
}

std::array<std::uint8_t, rp::kEepromSize> ReceiverModel::Eeprom() const {
  std::lock_guard lock(m_mutex);
  return m_eeprom;
}

std::array<std::uint8_t, rp::kEepromSize> ReceiverModel::ActiveConfiguration() const {
  std::lock_guard lock(m_mutex);
  return m_active;
}

bool ReceiverModel::IndicatorOn() const {
  std::lock_guard lock(m_mutex);
  return m_indicator;
}

void ReceiverModel::Emit(const std::string& text) {
  if (m_sink) m_sink(text);
}

// Runs from the first opening, not the latest, so the feed and the fault windows carry on while
// the port is closed. Without a line it gives 0.
Duration ReceiverModel::SinceOpen() const { return m_line ? m_line->Now() - m_epoch : Duration{0}; }

const Fault* ReceiverModel::ActiveFault(FaultKind kind) const {
  const Duration now = SinceOpen();
  for (const Fault& fault : m_options.faults) {
    if (fault.kind == kind && fault.ActiveAt(now)) return &fault;
  }
  return nullptr;
}

bool ReceiverModel::FaultActive(FaultKind kind) const { return ActiveFault(kind) != nullptr; }

bool ReceiverModel::AnyFaultActive() const {
  const Duration now = SinceOpen();
  return std::any_of(m_options.faults.begin(), m_options.faults.end(),
                     [now](const Fault& fault) { return fault.ActiveAt(now); });
}

// DTR must be low because the line runs at the identification's speed while it is high.
// SendIdentification has its own test, which wants DTR high.
bool ReceiverModel::CanSend() const { return m_line && CableIn() && m_mode == Mode::Ready && !DtrHigh(); }

// Works all lines out afresh from the present state. m_dsr_on outlives a pulled cable, so DSR
// returns with the cable if DTR stayed up.
void ReceiverModel::UpdateModemLines() {
  if (!m_line) return;
  const bool cable = CableIn();
  DWORD lines = 0;
  if (cable && m_mode == Mode::Ready && !FaultActive(FaultKind::CtsHeld)) lines |= MS_CTS_ON;
  if (cable && m_dsr_on) lines |= MS_DSR_ON;
  if (cable && RtsHigh()) lines |= MS_RLSD_ON;
  if (lines != m_line->ModemLines()) m_line->SetModemLines(lines);
}

void ReceiverModel::OnOpen(winplat::LoopbackLine& line) {
  std::lock_guard lock(m_mutex);
  m_line = &line;
  if (!m_opened_once) {
    m_opened_once = true;
    m_epoch = line.Now();
  }
  line.SetDeviceSettings(LinkSettings());
  m_host_lines = 0;
  m_dsr_on = false;
  m_rx.clear();
  m_answers.clear();
  m_on_line.clear();
  m_on_line_bytes = 0;
  Emit("host opened the line");
  const DWORD lines = line.HostLines();
  // The lines are raised one at a time, DTR first, so that a port opened with both up looks like
  // DTR on followed by an RTS rise and gets an identification.
  m_host_lines = lines & ~(winplat::kLoopbackDtr | winplat::kLoopbackRts);
  if (lines & winplat::kLoopbackDtr) {
    m_host_lines |= winplat::kLoopbackDtr;
    OnDtrRise();
  }
  if (lines & winplat::kLoopbackRts) {
    m_host_lines |= winplat::kLoopbackRts;
    OnRtsRise();
  }
  UpdateModemLines();
  if (m_feed_started && !m_feed_done) {
    // The channel went on while the port was closed: what fell due then is lost.
    const Duration now = SinceOpen();
    // With origin 1 s, interval 100 ms and 5 steps done, the next is due at 1.5 s. Opening at 1.75
    // s loses the steps of 1.5, 1.6 and 1.7 s and sets the timer 50 ms ahead.
    Duration due = m_feed_origin + m_feed.Interval() * static_cast<Duration::rep>(m_feed_step);
    while (due < now && !m_feed_done) {
      if (m_feed.Next(m_step_words)) {
        m_counters.packets_dropped += m_step_words.size();
        ++m_feed_step;
        due += m_feed.Interval();
      } else {
        m_feed_done = true;
      }
    }
    if (!m_feed_done) m_line->SetTimer(kTimerFeed, due - now);
  }
  ArmFaultTimers();
}

void ReceiverModel::OnClose() {
  std::lock_guard lock(m_mutex);
  Emit("host closed the line");
  m_line = nullptr;
  m_tick_armed = false;  // timers end with the port
  m_answers.clear();
  m_rx.clear();
}

// m_host_lines takes the new state before either edge is handled, and DTR comes first: if both
// rise in one call, OnDtrRise arms the identification and OnRtsRise uses it.
void ReceiverModel::OnHostLines(DWORD lines) {
  std::lock_guard lock(m_mutex);
  const DWORD old = m_host_lines;
  m_host_lines = lines;
  const bool dtr_changed = ((old ^ lines) & winplat::kLoopbackDtr) != 0;
  const bool rts_changed = ((old ^ lines) & winplat::kLoopbackRts) != 0;
  if (dtr_changed) {
    if (lines & winplat::kLoopbackDtr) {
      OnDtrRise();
    } else {
      OnDtrFall();
    }
  }
  if (rts_changed) {
    if (lines & winplat::kLoopbackRts) {
      OnRtsRise();
    } else {
      OnRtsFall();
    }
  }
  UpdateModemLines();
}

void ReceiverModel::OnDtrRise() {
  m_ident_armed = true;
  m_rts_rose_in_dtr = false;
  m_line->SetDeviceSettings(IdentSettings());
  if (!FaultActive(FaultKind::NoDsr) && CableIn()) m_line->SetTimer(kTimerDsr, m_options.dsr_delay);
}

void ReceiverModel::OnDtrFall() {
  m_dsr_on = false;
  m_ident_armed = false;
  m_line->KillTimer(kTimerDsr);
  m_line->KillTimer(kTimerIdent);
  DropLine();
  m_line->SetDeviceSettings(LinkSettings());
  if (!CableIn()) return;
  // An RTS rise is enough to wake the receiver, even if the identification was withheld; RTS
  // already up when DTR rose does not count. A DTR pulse during a reset releases nothing, as that
  // takes Mode::Ready.
  if (m_rts_rose_in_dtr) {
    if (m_mode == Mode::Released) {
      m_mode = Mode::Ready;
      Emit("woken by identification");
    }
  } else if (m_mode == Mode::Ready) {
    m_mode = Mode::Released;
    ++m_counters.releases;
    m_answers.clear();
    m_line->KillTimer(kTimerAnswer);
    Emit("released by DTR pulse");
  }
}

void ReceiverModel::OnRtsRise() {
  if (!CableIn()) return;
  m_last_rts_rise = SinceOpen();
  // Either RTS edge during a reset starts the wait again, so a host that goes on pulsing keeps the
  // receiver in reset.
  if (m_mode == Mode::Resetting) m_line->SetTimer(kTimerResetDone, m_options.reset_time);
  if (DtrHigh()) {
    m_rts_rose_in_dtr = true;
    if (m_ident_armed) {
      m_ident_armed = false;
      m_line->SetTimer(kTimerIdent, m_options.ident_delay);
    }
  }
}

void ReceiverModel::OnRtsFall() {
  if (!CableIn()) return;
  if (m_mode == Mode::Resetting) {
    m_line->SetTimer(kTimerResetDone, m_options.reset_time);
    return;
  }
  // Only a train of short pulses resets: the cable check holds RTS up for
  // milliseconds before every write, which may come many times a second.
  const Duration now = SinceOpen();
  if (now - m_last_rts_rise >= kShortPulse) {
    m_pulse_count = 0;
    return;
  }
  // The gap runs from fall to fall. After 60 short pulses and a pause of 150 ms, the next one
  // counts as 1, not 61.
  if (now - m_last_short_pulse > kPulseGap) m_pulse_count = 0;
  m_last_short_pulse = now;
  if (++m_pulse_count >= kResetPulses) EnterReset();
}

// A released receiver gets here too. The mode stops answers, feed and commands at once, but the
// EEPROM's contents are taken only in OnTimer, when the wait ends.
void ReceiverModel::EnterReset() {
  m_mode = Mode::Resetting;
  m_answers.clear();
  m_rx.clear();
  m_line->KillTimer(kTimerAnswer);
  DropLine();
  m_line->SetTimer(kTimerResetDone, m_options.reset_time);
  Emit("reset by RTS pulse train");
}

void ReceiverModel::SendIdentification() {
  if (!CableIn() || !DtrHigh() || !RtsHigh()) return;
  if (FaultActive(FaultKind::NoIdent)) {
    Emit("identification withheld (fault no-ident)");
    return;
  }
  PnpIdFields fields;
  fields.serial = SerialText(m_options.serial_number);
  if (FaultActive(FaultKind::OtherMaker)) fields.manufacturer = "QRX";
  if (FaultActive(FaultKind::BadSerial)) fields.serial = "FFFFFFFF";
  const IdChecksum checksum = FaultActive(FaultKind::BadChecksum) ? IdChecksum::OffByOne : IdChecksum::Correct;
  const std::string id = BuildPnpId(fields, checksum);
  SendToHost(std::span(reinterpret_cast<const BYTE*>(id.data()), id.size()));
  ++m_counters.identifications_sent;
  Emit("identification sent: " + Printable(id));
}

void ReceiverModel::OnHostByte(BYTE value, DWORD errors) {
  std::lock_guard lock(m_mutex);
  if (!CableIn() || m_mode != Mode::Ready || DtrHigh()) return;
  if (errors != 0) {
    // A damaged byte cannot belong to a command: start looking afresh.
    ++m_counters.host_line_errors;
    m_counters.bad_bytes_received += m_rx.size() + 1;
    m_rx.clear();
    return;
  }
  m_rx.push_back(value);
  ParseCommands();
}

// Leaves m_rx empty or holding the start of a possible command for later bytes to complete. Each
// pass removes at least one byte or returns, so the loop ends.
void ReceiverModel::ParseCommands() {
  while (!m_rx.empty()) {
    if (m_rx[0] == 0) {
      ++m_counters.zero_bytes_received;
      m_rx.erase(m_rx.begin());
      continue;
    }
    if (!rp::IsKnownCommand(m_rx[0])) {
      ++m_counters.bad_bytes_received;
      m_rx.erase(m_rx.begin());
      continue;
    }
    if (m_rx.size() < rp::kFrameSize) return;
    rp::Frame frame;
    std::copy_n(m_rx.begin(), rp::kFrameSize, frame.begin());
    if (!rp::IsValidCommand(frame)) {
      ++m_counters.bad_bytes_received;
      // Only the first byte goes, as the real command may start further on in the same bytes.
      m_rx.erase(m_rx.begin());
      continue;
    }
    m_rx.erase(m_rx.begin(), m_rx.begin() + rp::kFrameSize);
    HandleCommand(frame);
  }
}

void ReceiverModel::HandleCommand(const rp::Frame& frame) {
  ++m_counters.commands[frame[0]];
  // Silence holds back only the answers: a link reset still starts the feed and an enabled EEPROM
  // write is still stored.
  const bool silent = FaultActive(FaultKind::Silence);
  switch (frame[0]) {
    case rp::CmdResetLink:
      Emit("link reset");
      // Firmware from 0.06 on takes a new configuration at a link reset; older
      // firmware only at a hardware reset.
      if (m_options.firmware_major != 0 || m_options.firmware_minor >= 6) m_active = m_eeprom;
      if (!m_feed_started) StartFeed();
      if (!silent) QueueAnswer(rp::BuildFrame(rp::FrameVersion, m_options.firmware_major, m_options.firmware_minor));
      break;
    case rp::CmdIndicator:
      m_indicator = frame[1] != 0;
      break;
    case rp::CmdStatusRequest: {
      std::array<std::uint8_t, 4> status = m_options.status;
      if (const Fault* fault = ActiveFault(FaultKind::StatusFault)) {
        const auto index = static_cast<std::size_t>(fault - m_options.faults.data());
        // A fault marked once shows in the first status request that meets it, and later requests
        // get the normal status; otherwise it shows for as long as it is active.
        if (!fault->once || !m_status_fault_reported[index]) status = {fault->status1, fault->status2, 0, 0};
        m_status_fault_reported[index] = true;
      }
      if (!silent) QueueAnswer(rp::BuildFrame(rp::FrameStatus, status[0], status[1], status[2], status[3]));
      break;
    }
    case rp::CmdEepromWrite: {
      const std::uint8_t address = frame[1];
      const bool enabled = frame[3] == rp::kEepromEnableHigh && frame[4] == rp::kEepromEnableLow;
      char text[96];
      if (enabled) {
        m_eeprom[address] = frame[2];
        ++m_counters.eeprom_writes;
        std::snprintf(text, sizeof text, "EEPROM write %u <- 0x%02X", address, frame[2]);
      } else {
        ++m_counters.eeprom_refused;
        std::snprintf(text, sizeof text, "EEPROM write %u refused: no write-enable pattern", address);
      }
      Emit(text);
      if (silent || FaultActive(FaultKind::MissingEcho)) break;
      // Read back from the cell, so a refused write is answered with the old contents, not the
      // value sent. The wrong-echo fault inverts the bits: 0x12 becomes 0xED.
      std::uint8_t echoed = m_eeprom[address];
      if (FaultActive(FaultKind::WrongEcho)) echoed = static_cast<std::uint8_t>(~echoed);
      QueueAnswer(rp::BuildFrame(rp::FrameEepromEcho, address, echoed));
      break;
    }
    default:
      break;
  }
}

// The delay is the same for every answer, so the queue stays in order of due time and one timer
// serves it. With a delay of 5 ms and commands at 100 and 102 ms, the first sets the timer for
// 105; SendDueAnswers then sets it for 107.
void ReceiverModel::QueueAnswer(const rp::Frame& frame) {
  const Duration due = SinceOpen() + m_options.answer_delay;
  m_answers.push_back({due, frame});
  if (m_answers.size() == 1) m_line->SetTimer(kTimerAnswer, m_options.answer_delay);
}

void ReceiverModel::SendDueAnswers() {
  const Duration now = SinceOpen();
  while (!m_answers.empty() && m_answers.front().due <= now) {
    const rp::Frame frame = m_answers.front().frame;
    m_answers.pop_front();
    // An answer that falls due while sending is impossible is lost, not kept for later.
    if (!CanSend()) continue;
    SendToHost(frame);
    switch (frame[0]) {
      case rp::FrameVersion: ++m_counters.versions_sent; break;
      case rp::FrameStatus: ++m_counters.statuses_sent; break;
      case rp::FrameEepromEcho: ++m_counters.echoes_sent; break;
      default: break;
    }
  }
  if (!m_answers.empty()) m_line->SetTimer(kTimerAnswer, m_answers.front().due - now);
}

void ReceiverModel::SendToHost(std::span<const BYTE> bytes) {
  m_line->Send(bytes);
  RecordOnLine({bytes.size(), 0, false});
}

void ReceiverModel::RecordOnLine(const OnLine& sent) {
  m_on_line.push_back(sent);
  m_on_line_bytes += sent.bytes;
  // What the line holds is the newest of what was sent: older sends are out.
  const std::size_t pending = m_line->PendingToHost();
  // Keeps just enough sends to cover the pending bytes. With three sends of 6 bytes and 8 pending,
  // the oldest goes, as 12 still covers 8; the next stays, as 6 would not.
  while (!m_on_line.empty() && m_on_line_bytes - m_on_line.front().bytes >= pending) {
    m_on_line_bytes -= m_on_line.front().bytes;
    m_on_line.pop_front();
  }
}

void ReceiverModel::DropLine() {
  const std::size_t before = m_line->PendingToHost();
  if (before == 0) return;
  m_line->DropPendingToHost();
  // A line may keep the character it is taking in; the drop takes the newest.
  std::size_t dropped = before - std::min(before, m_line->PendingToHost());
  std::uint64_t cut = 0;
  while (dropped > 0 && !m_on_line.empty()) {
    OnLine& last = m_on_line.back();
    const std::size_t taken = std::min(dropped, last.bytes);
    // With two zero bytes after each frame, dropping 2 bytes cuts nothing and dropping 3 cuts one
    // frame. If part of a cut frame stays, clean_frame is cleared so that another drop cannot
    // count it twice.
    if (last.clean_frame && taken > last.after_frame) ++cut;
    dropped -= taken;
    m_on_line_bytes -= taken;
    last.bytes -= taken;
    if (last.bytes == 0) {
      m_on_line.pop_back();
    } else if (taken > last.after_frame) {
      last.clean_frame = false;  // counted now
    } else {
      last.after_frame -= taken;
    }
  }
  if (cut == 0) return;
  m_counters.data_frames_cut += cut;
  Emit(std::to_string(cut) + (cut == 1 ? " data frame" : " data frames") + " cut off on the line");
}

void ReceiverModel::StartFeed() {
  m_feed_started = true;
  // An empty feed counts as started and done, so later link resets do not try again and OnOpen
  // sets no timer for it.
  if (m_feed.Empty()) {
    m_feed_done = true;
    return;
  }
  m_feed_origin = SinceOpen() + m_options.feed_start;
  m_feed_step = 0;
  m_line->SetTimer(kTimerFeed, m_options.feed_start);
  Emit("packet feed started");
}

void ReceiverModel::FeedStep() {
  if (!m_feed.Next(m_step_words)) {
    m_feed_done = true;
    Emit("packet feed ended");
    return;
  }
  if (CanSend()) {
    const bool in_fault = AnyFaultActive();
    std::vector<BYTE>& bytes = m_step_bytes;
    bytes.clear();
    for (std::uint32_t word : m_step_words) {
      const rp::Frame frame = rp::DataFrame(word);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
      bytes.insert(bytes.end(), m_options.zero_bytes_between, 0);
    }
    m_line->Send(bytes);
    // The step goes out in one Send but is recorded frame by frame, so that a drop counts only the
    // frames it reaches.
    for (std::size_t i = 0; i < m_step_words.size(); ++i) {
      RecordOnLine({rp::kFrameSize + m_options.zero_bytes_between, m_options.zero_bytes_between, !in_fault});
    }
    (in_fault ? m_counters.data_frames_in_fault : m_counters.data_frames_clean) += m_step_words.size();
  } else {
    m_counters.packets_dropped += m_step_words.size();
  }
  ++m_feed_step;
  // About one line a second, however fast the pacing.
  const auto steps_per_line = std::max<std::uint64_t>(1, std::chrono::seconds(1) / m_feed.Interval());
  // A 75 ms interval gives 1000 / 75 = 13 steps per line; one above a second would give 0, which
  // is raised to 1 so that the remainder is defined.
  if (m_feed_step % steps_per_line == 0) {
    char text[128];
    std::snprintf(text, sizeof text, "fed %llu data frames so far (%llu dropped)",
                  static_cast<unsigned long long>(m_counters.DataFrames()),
                  static_cast<unsigned long long>(m_counters.packets_dropped));
    Emit(text);
  }
  // Reckoned from the feed's origin, not from now, so that late timers do not add up. With origin
  // 500 ms, interval 10 ms and 3 steps done, the next is due at 530 ms; at 532 the delay is 0 and
  // the feed catches up.
  const Duration due = m_feed_origin + m_feed.Interval() * static_cast<Duration::rep>(m_feed_step);
  m_line->SetTimer(kTimerFeed, std::max(Duration{0}, due - SinceOpen()));
}

// Runs at each opening and window edge: reports the faults that changed since the last run, then
// sets one timer for the nearest edge ahead. A window that passed wholly while the port was closed
// goes unreported.
void ReceiverModel::ArmFaultTimers() {
  const Duration now = SinceOpen();
  Duration next{-1};
  bool ticking = false;
  bool tick_now = false;
  for (std::size_t i = 0; i < m_options.faults.size(); ++i) {
    const Fault& fault = m_options.faults[i];
    const bool repeats = fault.kind == FaultKind::LineErrors || fault.kind == FaultKind::JunkBytes;
    const bool active = fault.ActiveAt(now);
    if (active != m_fault_was_active[i]) {
      m_fault_was_active[i] = active;
      Emit("fault " + FaultName(fault.kind) + (active ? " begins" : " ends"));
      if (active && fault.kind == FaultKind::CablePulled) DropLine();
      // Repeating faults act at the window's start and once a second after.
      if (active && repeats) tick_now = true;
    }
    if (repeats) ticking = true;
    // A length of 0 gives no end edge, as -1 is never later than now. When a window from 2 s
    // lasting 3 s begins, only its end at 5 s lies ahead, so the timer gets 3 s.
    for (Duration edge : {fault.start, fault.length.count() ? fault.start + fault.length : Duration{-1}}) {
      if (edge > now && (next.count() < 0 || edge < next)) next = edge;
    }
  }
  if (next.count() >= 0) m_line->SetTimer(kTimerFaultEdge, next - now);
  if (tick_now) {
    FaultTick();
  } else if (ticking && !m_tick_armed) {
    // A tick already set is left alone; setting it anew at every edge would put it off.
    m_tick_armed = true;
    m_line->SetTimer(kTimerFaultTick, kFaultTickPeriod);
  }
}

void ReceiverModel::FaultTick() {
  for (const Fault& fault : m_options.faults) {
    if (!fault.ActiveAt(SinceOpen())) continue;
    if (fault.kind == FaultKind::LineErrors && CableIn()) {
      m_line->InjectErrors(fault.param);
      ++m_counters.line_errors_injected;
    } else if (fault.kind == FaultKind::JunkBytes && CanSend()) {
      std::vector<BYTE> junk(fault.param);
      // Repeats the pattern as needed: 10 bytes are its seven followed by the first three.
      for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = kJunk[i % sizeof kJunk];
      SendToHost(junk);
      m_counters.junk_bytes_sent += junk.size();
    }
  }
  m_tick_armed = true;
  m_line->SetTimer(kTimerFaultTick, kFaultTickPeriod);
}

void ReceiverModel::OnTimer(std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  if (!m_line) return;
  switch (id) {
    case kTimerDsr:
      if (DtrHigh() && CableIn() && !FaultActive(FaultKind::NoDsr)) m_dsr_on = true;
      break;
    case kTimerIdent:
      SendIdentification();
      break;
    case kTimerAnswer:
      SendDueAnswers();
      break;
    case kTimerResetDone:
      m_mode = Mode::Ready;
      m_active = m_eeprom;
      ++m_counters.resets;
      // Otherwise the train that caused this reset would count towards the next one.
      m_pulse_count = 0;
      Emit("ready after reset");
      break;
    case kTimerFeed:
      FeedStep();
      break;
    case kTimerFaultEdge:
      ArmFaultTimers();
      break;
    case kTimerFaultTick:
      m_tick_armed = false;
      FaultTick();
      break;
    default:
      break;
  }
  // Faults are judged by time alone, so this call at a window's edge is what makes a pulled cable
  // or held CTS show on the lines.
  UpdateModemLines();
}

std::string FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::CablePulled: return "cable-pulled";
    case FaultKind::CtsHeld: return "cts-held";
    case FaultKind::Silence: return "silence";
    case FaultKind::StatusFault: return "status";
    case FaultKind::WrongEcho: return "wrong-echo";
    case FaultKind::MissingEcho: return "missing-echo";
    case FaultKind::LineErrors: return "line-errors";
    case FaultKind::JunkBytes: return "junk";
    case FaultKind::NoDsr: return "no-dsr";
    case FaultKind::NoIdent: return "no-ident";
    case FaultKind::OtherMaker: return "other-maker";
    case FaultKind::BadSerial: return "bad-serial";
    case FaultKind::BadChecksum: return "bad-checksum";
  }
  return "?";
}

// Tries the values from 0 to BadChecksum, so that kind must keep the highest value, and a new kind
// also needs its name in FaultName. Without a match `kind` is left untouched.
bool ParseFaultName(const std::string& name, FaultKind& kind) {
  for (int k = 0; k <= static_cast<int>(FaultKind::BadChecksum); ++k) {
    if (FaultName(static_cast<FaultKind>(k)) == name) {
      kind = static_cast<FaultKind>(k);
      return true;
    }
  }
  return false;
}

}  // namespace rxemu

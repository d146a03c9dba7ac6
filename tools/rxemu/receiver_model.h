// The receiver model: the paging receiver's side of the serial line, as a loopback device.
#pragma once

#include <winplat/fifo.h>
#include <winplat/loopback.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "packet_feed.h"
#include "receiver_options.h"
#include "wire_format.h"

namespace rxemu {

// What the model does, from the receiver's end of the line:
//  - Identification. DTR on puts it in identification mode (1200 baud 7N1):
//    DSR follows dsr_delay later and stays while DTR is on. The first RTS
//    rise in a DTR-on period sends the identification string ident_delay
//    later. DTR off ends the mode (back to 19200 8N1, DSR off).
//  - Release. A DTR-on period without an RTS rise (a DTR pulse) releases
//    the receiver: CTS off, nothing sent, commands ignored. A released
//    receiver comes back with an identification (a DTR-on period with an
//    RTS rise) or a reset.
//  - Reset. A train of 100 or more short RTS pulses (up for less than 1 ms,
//    less than 100 ms apart) resets it: CTS off until reset_time after the
//    last RTS edge, pending answers dropped; it then takes the EEPROM's
//    contents as its configuration. A pulse of 1 ms or more (the cable
//    check) starts the count again.
//  - Link. With DTR off and ready it reads commands (zero bytes skipped,
//    damaged bytes skipped one at a time) and answers CmdResetLink with
//    FrameVersion, CmdStatusRequest with FrameStatus, CmdEepromWrite with
//    FrameEepromEcho, each answer_delay later. Firmware 0.06 and later takes
//    the EEPROM's contents as its configuration at CmdResetLink too. CTS is on while ready; RLSD
//    follows RTS (the cable's loop for the cable check).
//  - Feed. From the first CmdResetLink (plus feed_start) the feed's steps
//    go out one interval apart whether or not anyone reads; steps due while
//    the receiver cannot send are dropped and counted.
//
// Threads: the LoopbackDevice callbacks come on the port's service thread;
// the accessors (Counters, Eeprom, ...) may be called from any thread. One
// lock guards the state; the event sink is called with it held and must not
// call back into the model.
class ReceiverModel : public winplat::LoopbackDevice {
 public:
  using EventSink = std::function<void(const std::string&)>;

  explicit ReceiverModel(ReceiverOptions options);

  // One line per notable event ("identification sent", "EEPROM write ...").
  void SetEventSink(EventSink sink);

  ReceiverCounters Counters() const;
  std::array<std::uint8_t, wire::kEepromSize> Eeprom() const;
  // The configuration taken at the last reset.
  std::array<std::uint8_t, wire::kEepromSize> ActiveConfiguration() const;
  bool IndicatorOn() const;
  const ReceiverOptions& Options() const { return m_options; }

  // LoopbackDevice
  void OnOpen(winplat::LoopbackLine& line) override;
  void OnClose() override;
  void OnHostLines(DWORD lines) override;
  void OnHostByte(BYTE value, DWORD errors) override;
  void OnTimer(std::uint32_t id) override;

  static constexpr unsigned kResetPulses = 100;

 private:
  enum class Mode : std::uint8_t { Ready, Resetting, Released };
  struct PendingAnswer {
    Duration due;
    wire::Frame frame;
  };
  // One send still (or perhaps still) on the line to the host, so that a
  // drop can tell which data frames it cut off.
  struct OnLine {
    std::size_t bytes;
    std::size_t after_frame;  // zero bytes after a data frame; a drop within them cuts nothing
    bool clean_frame;         // a data frame sent outside every fault window
  };

  Duration SinceOpen() const;
  bool FaultActive(FaultKind kind) const;
  const Fault* ActiveFault(FaultKind kind) const;
  bool AnyFaultActive() const;
  bool CableIn() const { return !FaultActive(FaultKind::CablePulled); }
  bool DtrHigh() const { return (m_host_lines & winplat::kLoopbackDtr) != 0; }
  bool RtsHigh() const { return (m_host_lines & winplat::kLoopbackRts) != 0; }
  bool CanSend() const;
  void UpdateModemLines();
  void SendToHost(std::span<const BYTE> bytes);
  void RecordOnLine(const OnLine& sent);
  // Drops what the line still holds for the host, counting the data frames cut.
  void DropLine();
  void Emit(const std::string& text);

  void OnDtrRise();
  void OnDtrFall();
  void OnRtsRise();
  void OnRtsFall();
  void EnterReset();
  void SendIdentification();
  void ParseCommands();
  void HandleCommand(const wire::Frame& frame);
  void QueueAnswer(const wire::Frame& frame);
  void SendDueAnswers();
  void StartFeed();
  void FeedStep();
  void ArmFaultTimers();
  void FaultTick();

  const ReceiverOptions m_options;
  mutable std::mutex m_mutex;
  EventSink m_sink;
  winplat::LoopbackLine* m_line = nullptr;
  bool m_opened_once = false;
  Duration m_epoch{0};

  DWORD m_host_lines = 0;
  Mode m_mode = Mode::Ready;
  bool m_dsr_on = false;
  bool m_ident_armed = false;
  bool m_rts_rose_in_dtr = false;
  unsigned m_pulse_count = 0;
  Duration m_last_rts_rise{0};
  Duration m_last_short_pulse{-1000000000000};

  std::vector<std::uint8_t> m_rx;
  std::deque<PendingAnswer> m_answers;
  bool m_indicator = false;
  std::array<std::uint8_t, wire::kEepromSize> m_eeprom;
  std::array<std::uint8_t, wire::kEepromSize> m_active;

  PacketFeed m_feed;
  bool m_feed_started = false;
  bool m_feed_done = false;
  Duration m_feed_origin{0};
  std::uint64_t m_feed_step = 0;
  std::vector<std::uint32_t> m_step_words;
  std::vector<bool> m_fault_was_active;
  std::vector<bool> m_status_fault_reported;  // per fault: a status report has carried it
  bool m_tick_armed = false;

  ReceiverCounters m_counters;
  winplat::Fifo<OnLine> m_on_line;  // oldest first; covers at least what the line holds
  std::size_t m_on_line_bytes = 0;
  std::vector<BYTE> m_step_bytes;  // FeedStep's frames, kept so that a step allocates nothing
};

}  // namespace rxemu

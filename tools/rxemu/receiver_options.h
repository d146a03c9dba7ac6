// What the receiver model is told to be: identity, answers, timing, its packet feed and its faults; and what it counts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rxemu {

using Duration = std::chrono::nanoseconds;

// Faults the model can show. Each is switched on for a window of time.
enum class FaultKind : std::uint8_t {
  CablePulled,  // no RLSD, CTS or DSR; nothing received or sent
  CtsHeld,      // CTS off (the host's writes wait)
  Silence,      // commands get no answer (data frames still flow)
  StatusFault,  // FrameStatus carries status bytes 1 and 2 = s1, s2
  WrongEcho,    // EEPROM echoes carry the stored value with every bit inverted
  MissingEcho,  // EEPROM writes are done but not echoed
  LineErrors,   // CE_* bits (param) reported to the host once a second
  JunkBytes,    // param bytes that make no frame, once a second
  NoDsr,        // DSR never comes during identification
  NoIdent,      // no identification string
  OtherMaker,   // identification with another manufacturer code
  BadSerial,    // identification with serial number FFFFFFFF
  BadChecksum,  // identification with a checksum one off
};

// A fault window. Times count from the model's first open; a zero length means
// "to the end".
struct Fault {
  FaultKind kind = FaultKind::Silence;
  Duration start{0};
  Duration length{0};
  std::uint32_t param = 0;     // LineErrors: CE_* bits; JunkBytes: byte count
  std::uint8_t status1 = 0;    // StatusFault
  std::uint8_t status2 = 0;    // StatusFault: the fault code
  bool once = false;           // StatusFault: only the window's first status report, a passing fault

  bool ActiveAt(Duration since_open) const {
    return since_open >= start && (length.count() == 0 || since_open < start + length);
  }
};

// How the packet feed is paced.
enum class Pacing : std::uint8_t {
  FlexFrames,        // one FLEX frame of packets every frame_period, sent back to back
  PacketsPerSecond,  // one packet every 1/packets_per_second
};

enum class FeedEnd : std::uint8_t { Stop, Loop };

struct ReceiverOptions {
  std::uint32_t serial_number = 0x0012AB34;
  std::uint8_t firmware_major = 1;
  std::uint8_t firmware_minor = 2;
  std::array<std::uint8_t, 4> status{0, 0, 0, 0};  // FrameStatus bytes 1 to 4

  // Timing of the receiver's own reactions.
  Duration dsr_delay = std::chrono::milliseconds(10);     // DTR on -> DSR on
  Duration ident_delay = std::chrono::milliseconds(50);   // RTS on -> first identification byte
  Duration answer_delay = std::chrono::milliseconds(20);  // command received -> answer starts
  Duration reset_time = std::chrono::milliseconds(100);   // end of the RTS pulse train -> ready again

  // Packet feed, as packet words. Without words the model sends an end-of-frame
  // status packet each frame (idle channel) when idle_status is set.
  std::shared_ptr<const std::vector<std::uint32_t>> feed;
  Pacing pacing = Pacing::FlexFrames;
  Duration frame_period = std::chrono::microseconds(1875000);
  double packets_per_second = 100.0;
  FeedEnd feed_end = FeedEnd::Stop;
  Duration feed_start = Duration{0};   // after the first CmdResetLink
  unsigned zero_bytes_between = 0;     // zero bytes sent after every data frame
  bool idle_status = false;
  std::uint16_t idle_status_word = 0x8014;  // carrier, hardware responding, end of frame
  // The network's date and time at frame 0 of the feed's first cycle, in
  // seconds since 1970-01-01 (the network's local time taken as UTC), a
  // multiple of 7.5. When set, the date and time block information packets
  // go before the first packet of every cycle, counted on 240 s a cycle.
  std::optional<double> network_time_s;

  std::vector<Fault> faults;
};

// What the model has done. Data frames are counted apart by whether a fault
// window was open when they were sent.
struct ReceiverCounters {
  std::uint64_t data_frames_clean = 0;
  std::uint64_t data_frames_in_fault = 0;
  // Of data_frames_clean: still on the line, whole or in part, when a pulled
  // cable, a reset or a DTR fall dropped what the line held.
  std::uint64_t data_frames_cut = 0;
  std::uint64_t packets_dropped = 0;    // due while the receiver could not send
  std::uint64_t zero_bytes_received = 0;
  std::uint64_t bad_bytes_received = 0;  // skipped while looking for a command
  std::uint64_t host_line_errors = 0;
  std::map<std::uint8_t, std::uint64_t> commands;  // valid commands by type
  std::uint64_t versions_sent = 0;
  std::uint64_t statuses_sent = 0;
  std::uint64_t echoes_sent = 0;
  std::uint64_t eeprom_writes = 0;       // stored (write-enable pattern present)
  std::uint64_t eeprom_refused = 0;      // pattern missing: nothing stored
  std::uint64_t identifications_sent = 0;
  std::uint64_t resets = 0;              // by RTS pulse train
  std::uint64_t releases = 0;            // by DTR pulse
  std::uint64_t junk_bytes_sent = 0;
  std::uint64_t line_errors_injected = 0;

  std::uint64_t DataFrames() const { return data_frames_clean + data_frames_in_fault; }
  std::uint64_t Commands(std::uint8_t type) const {
    auto it = commands.find(type);
    return it == commands.end() ? 0 : it->second;
  }
};

// Name of a fault kind as the command line spells it ("cable-pulled").
std::string FaultName(FaultKind kind);
// The kind for a name; false if there is none.
bool ParseFaultName(const std::string& name, FaultKind& kind);

}  // namespace rxemu

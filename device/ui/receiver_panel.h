// ReceiverPanel: the receiver's recent history (link, signal, phases, messages, log) as the "receiver" document of the desktop.
#pragma once

#include "delivery/statistics_snapshot.h"

#include <recvdev/recvdev.h>
#include <winplat/types.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace recvdev {

// Everything is recorded when it happens anyway (a status change, a message
// handed to the client, a statistics snapshot, a log line), so keeping the
// history needs no timer; the document is built only when asked for.
// Threads: RecordLogLine from any thread; the rest on the context's thread.
class ReceiverPanel {
 public:
  static constexpr std::size_t kMessageRows = 50;
  static constexpr std::size_t kLinkRows = 40;
  static constexpr DWORD kHistorySeconds = 600;

  // What the status dialog shows now, as its texts.
  struct LinkView {
    std::string state;  // the tray tooltip
    DWORD flags = 0;    // the status window's flags
    std::string cable, hardware, network, signal, strength, samples;
    std::string network_time;  // the network's own date and time, or "unknown"
    DWORD stack_resets = 0;
  };

  // The tray's tooltip after a change of the status flags; a line when it differs.
  void RecordLinkChange(const std::string& state);
  void RecordMessage(const BYTE* text, const tagWIRELESS_MESSINFO& info);
  void RecordPhase(DWORD tick, const PhaseCounters& counters);
  void RecordPackets(DWORD tick, const PacketCounters& counters);
  // The log's line (no stamp); keeps the ones about the link and problems.
  void RecordLogLine(const char* text);

  // The document for the tick `now` (GetTickCount).
  std::string Document(DWORD now, const LinkView& link) const;

 private:
  struct PhaseSample {
    DWORD tick;
    PhaseCounters counters;
  };
  struct PacketSample {
    DWORD tick;
    PacketCounters counters;
  };
  struct MessageRow {
    std::string time, source, kind, errors, text;
  };

  std::deque<PhaseSample> m_phase;
  std::deque<PacketSample> m_packets;
  std::deque<MessageRow> m_messages;
  std::deque<std::string> m_link;  // state changes and log lines, oldest first
  std::string m_last_state;
  mutable std::mutex m_link_mutex;  // m_link: log lines come from any thread
};

}  // namespace recvdev

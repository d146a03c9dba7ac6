// ReceptionStatistics: packet and message counters, the quality average and their log dump.
#pragma once

#include "delivery/statistics_snapshot.h"
#include "delivery/quality_average.h"

#include <winplat/types.h>

namespace recvdev {

class DebugLog;
class DeliveryHost;

// Message outcome, as counted and as it sets the error indicator.
enum class MessageCategory : DWORD {
  Good = 0,
  ReceptionErrors = 1,
  ProtocolError = 2,
  Incomplete = 3,
};

// Not locked: the message manager calls every operation under its lock.
// Notices (StatusMsgPhaseChanged, StatusMsgPacketChanged) go to the host at
// most once between two snapshots of the same block.
class ReceptionStatistics {
 public:
  // A phase's error counter reaching this clears every phase counter.
  static constexpr DWORD kPhaseErrorLimit = 42950;

  void CountPacket(const BYTE packet[4], DeliveryHost& host);
  // Throws tagTMAError only if the quality sample were out of range, which
  // the two samples used never are.
  void CountMessage(MessageCategory category, DeliveryHost& host);

  void TakePhaseSnapshot(PhaseCounters& out);
  void ResetPhaseCounters();
  void TakePacketSnapshot(PacketCounters& out);
  void ResetPacketCounters();
  void ResetSignalMeasurement();

  void WriteToLog(DebugLog& log, DWORD activation_status) const;

  const PhaseCounters& Phase() const { return m_phase; }
  const PacketCounters& Packets() const { return m_packets; }

 private:
  PhaseCounters m_phase;
  PacketCounters m_packets;
  QualityAverage m_quality;
  bool m_phase_notice_sent = false;
  bool m_packet_notice_sent = false;
};

}  // namespace recvdev

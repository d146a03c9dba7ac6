// ReceptionStatistics: counting packets by kind and messages by outcome, snapshots and the log dump.
#include "delivery/reception_statistics.h"

#include "config/debug_log.h"
#include "delivery/delivery_host.h"
#include "core/status_codes.h"

namespace recvdev {

namespace {

constexpr BYTE kFirstWordId = 2;
constexpr BYTE kLastWordId = 87;
constexpr BYTE kStatusId = 0x7F;
constexpr BYTE kPartIdId = 0xFF;
constexpr BYTE kErrorFlag = 0x80;  // bit 23 of the word, bit 7 of byte 2

}  // namespace

void ReceptionStatistics::CountPacket(const BYTE packet[4], DeliveryHost& host) {
  auto& c = m_phase.values;
  ++c[kPhaseAll];
  const BYTE id = packet[3];
  if (id >= kFirstWordId && id <= kLastWordId) {
    const size_t phase = (packet[2] >> 5) & 3;
    ++c[kPhaseWordsFirst + phase];
    if (packet[2] & kErrorFlag) {
      // Past this the error rate would lose precision in the dump's 32-bit
      // arithmetic (errors x 10000), so the counters start over.
      if (++c[kPhaseErrorsFirst + phase] >= kPhaseErrorLimit) {
        c.fill(0);
        host.Log().Printf("Resetting phase statistics\n");
      }
    }
  } else if (id == kPartIdId) {
    ++c[kPhasePartId];
  } else if (id == kStatusId) {
    ++c[kPhaseStatus];
  } else if (id == 0) {
    ++c[kPhaseBlockInfo];
  } else if (id == 1) {
    ++c[kPhaseAddress];
  } else {
    ++c[kPhaseReserved];
    host.Log().Printf("ERROR: Received Reserved Packet\n");
  }
  if (!m_phase_notice_sent) {
    m_phase_notice_sent = true;
    host.PostStatusMessage(StatusMsgPhaseChanged);
  }
}

void ReceptionStatistics::CountMessage(MessageCategory category, DeliveryHost& host) {
  auto& c = m_packets.values;
  ++c[kPacketDelivered];
  ++c[kPacketGoodFirst + static_cast<size_t>(category)];
  m_quality.Add(category == MessageCategory::ReceptionErrors ? QualityAverage::kLowest : QualityAverage::kHighest);
  c[kPacketQuality] = m_quality.Average();
  ++c[kPacketSamples];
  if (!m_packet_notice_sent) {
    m_packet_notice_sent = true;
    host.PostStatusMessage(StatusMsgPacketChanged);
  }
}

void ReceptionStatistics::TakePhaseSnapshot(PhaseCounters& out) {
  // Clearing the flag lets the next packet post a notice again; the counters themselves run on.
  m_phase_notice_sent = false;
  out = m_phase;
}

void ReceptionStatistics::ResetPhaseCounters() {
  m_phase_notice_sent = false;
  m_phase.values.fill(0);
}

void ReceptionStatistics::TakePacketSnapshot(PacketCounters& out) {
  m_packet_notice_sent = false;
  out = m_packets;
}

void ReceptionStatistics::ResetPacketCounters() {
  m_packet_notice_sent = false;
  // m_quality keeps its samples, so the next message stores an average that still includes earlier
  // ones.
  m_packets.values.fill(0);
}

void ReceptionStatistics::ResetSignalMeasurement() {
  m_quality.Reset();
  m_packets.values[kPacketQuality] = 0;
  m_packets.values[kPacketSamples] = 0;
}

void ReceptionStatistics::WriteToLog(DebugLog& log, DWORD activation_status) const {
  const auto& c = m_phase.values;
  const auto u = [](DWORD v) { return static_cast<unsigned long>(v); };
  log.Printf("Words: Data %lu   Status %lu   Addr %lu   Info %lu\n", u(c[kPhaseAll]), u(c[kPhaseStatus]),
             u(c[kPhaseAddress]), u(c[kPhaseBlockInfo]));
  for (size_t i = 0; i < 4; ++i) {
    const DWORD words = c[kPhaseWordsFirst + i];
    const DWORD errors = c[kPhaseErrorsFirst + i];
    log.Printf("Phase %c:  Total %lu    Err %lu    %% Error ", static_cast<char>('A' + i), u(words), u(errors));
    // Errors never outnumber words, so words is nonzero here; the 42950 rule
    // keeps errors x 10000 within 32 bits.
    if (errors != 0 && words != 0) {
      const DWORD p = errors * 10000u / words;
      log.Printf("%lu.%02lu%%\n", u(p / 100), u(p % 100));
    } else {
      log.Printf("0.00%%\n");
    }
  }
  const auto& m = m_packets.values;
  log.Printf("Pkts: Good %lu   Err %lu   Prot Err %lu   Inc %lu\n", u(m[kPacketGoodFirst]), u(m[kPacketGoodFirst + 1]), u(m[kPacketGoodFirst + 2]),
             u(m[kPacketGoodFirst + 3]));
  log.Printf("Activation Status %lu\n", u(activation_status));
}

}  // namespace recvdev

// Statistics snapshots: the phase and packet counters as the status window and the dialogs read them, and who gives them.
#pragma once

#include "delivery/network_clock.h"

#include <winplat/types.h>

#include <array>
#include <cstddef>
#include <optional>

namespace recvdev {

// Slots of the phase counters: packets by kind, and per phase (A to D) the
// message words and the words with uncorrectable errors.
enum PhaseCounter : std::size_t {
  kPhaseAll = 0,
  kPhaseBlockInfo = 1,
  kPhaseAddress = 2,
  kPhaseWordsFirst = 3,   // + phase 0-3
  kPhaseErrorsFirst = 7,  // + phase 0-3
  kPhaseReserved = 11,
  kPhaseStatus = 12,
  kPhasePartId = 13,
  kPhaseCounterCount = 14,
};

// Slots of the packet counters: messages delivered, by outcome (the first
// outcome slot plus the MessageCategory), and the signal quality average
// with the number of messages it was taken over.
enum PacketCounter : std::size_t {
  kPacketDelivered = 0,
  kPacketGoodFirst = 1,  // + MessageCategory 0-3
  kPacketQuality = 5,
  kPacketSamples = 6,
  kPacketCounterCount = 7,
};

struct PhaseCounters {
  std::array<DWORD, kPhaseCounterCount> values{};
};
struct PacketCounters {
  std::array<DWORD, kPacketCounterCount> values{};
};

// The message manager gives them; each call takes its lock. Context's thread.
class StatisticsSource {
 public:
  virtual void TakePhaseSnapshot(PhaseCounters& out) = 0;
  virtual void ResetPhaseCounters() = 0;
  virtual void TakePacketSnapshot(PacketCounters& out) = 0;
  virtual void ResetPacketCounters() = 0;
  virtual void ResetSignalMeasurement() = 0;
  // The number of sources in use.
  virtual DWORD ActivationStatus() const = 0;
  // The network's time of the current frame, when it has sent one.
  virtual std::optional<NetworkDateTime> NetworkTime() const { return std::nullopt; }

 protected:
  StatisticsSource() = default;
  ~StatisticsSource() = default;
  StatisticsSource(const StatisticsSource&) = default;
  StatisticsSource& operator=(const StatisticsSource&) = default;
};

}  // namespace recvdev

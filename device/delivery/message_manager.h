// MessageManager: the device module's client of the paging stack, its message queue, sources and statistics.
#pragma once

#include "delivery/queued_message.h"
#include "core/context_component.h"
#include "core/packet_sink.h"
#include "delivery/statistics_snapshot.h"

#include <recvdev/recvdev.h>
#include <winplat/sync.h>
#include <winplat/types.h>

#include <array>
#include <memory>

namespace recvdev {

class DeliveryHost;
class ContextServices;
class DiskFile;

// Threads: Open, Close, TakeMessage, the source operations, the snapshots
// and resets run on the context's thread; StartSession, EndSession,
// ProcessPacket and the stack's callback on the packet thread (the serial
// receiver's worker, or the context's thread while replaying). One critical
// section guards the queue, the statistics and the source list.
class MessageManager final : public ContextComponent, public PacketSink, public StatisticsSource, public MessageSource {
 public:
  static constexpr int kQueueSlots = 64;  // holds at most 63 messages
  static constexpr LONG kSourceCapacity = 16;

  MessageManager();
  ~MessageManager() override;

  void Attach(ContextServices& context) override;
  // Attaches to an owner other than a device context (tests, tools). The
  // host must outlive the manager. Attach once, before any other call.
  void AttachHost(DeliveryHost& host);
  // Opens the packet log when configured (and not replaying). Result unused.
  virtual DWORD Open();
  // Statistics to the log (when the stack had started), packet log closed,
  // queued messages deleted.
  virtual DWORD Close();

  // Packet thread (see PacketSink).
  DWORD StartSession() override;
  DWORD EndSession() override;
  DWORD ProcessPacket(BYTE packet[4]) override;
  bool StackStarted() const;

  // Context's thread: the oldest queued message, or null.
  std::unique_ptr<QueuedMessage> TakeMessage() override;
  // Context's thread: how many finished messages wait in the queue (0 to 63).
  DWORD QueuedCount() const override;

  // The source exports, after the handle check.
  LONG SourceCapacity() const { return kSourceCapacity; }
  LONG SourceCount() const;
  LONG FirstSourcePosition(LONG* position) const;
  LONG NextSourcePosition(LONG* position) const;
  LONG DeleteSourceAt(LONG position);
  LONG AddSource(const tagWIRELESS_SOURCE* source);
  LONG GetSource(LONG position, tagWIRELESS_SOURCE* source) const;
  // The number of sources in use.
  DWORD ActivationStatus() const override;
  // Any thread, under the lock.
  std::optional<NetworkDateTime> NetworkTime() const override;

  // Statistics, each under the lock.
  void TakePhaseSnapshot(PhaseCounters& out) override;
  void ResetPhaseCounters() override;
  void TakePacketSnapshot(PacketCounters& out) override;
  void ResetPacketCounters() override;
  void ResetSignalMeasurement() override;

 private:
  struct Impl;
  class ContextHost;
  std::unique_ptr<DeliveryHost> m_context_host;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace recvdev

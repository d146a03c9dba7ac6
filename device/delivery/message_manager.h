// MessageManager: the device module's client of the paging stack, its message queue, sources and statistics.
#pragma once

#include "delivery/queued_message.h"
#include "interface/context_component.h"

#include <recvdev/recvdev.h>
#include <winplat/sync.h>
#include <winplat/types.h>

#include <array>
#include <memory>

class DeliveryHost;
class DeviceContext;
class DiskFile;

// The 14 phase counters and the 7 packet counters of the statistics, as the
// status window and the dialogs take them.
struct PhaseCounters {
  std::array<DWORD, 14> values{};  // all, block info, address, words A-D, errors A-D, reserved, status, part id
};
struct PacketCounters {
  std::array<DWORD, 7> values{};  // delivered, good, reception errors, protocol errors, incomplete, quality, samples
};

// Threads: Open, Close, TakeMessage, the source operations, the snapshots
// and resets run on the context's thread; StartSession, EndSession,
// ProcessPacket and the stack's callback on the packet thread (the serial
// receiver's worker, or the context's thread while replaying). One critical
// section guards the queue, the statistics and the source list.
class MessageManager : public ContextComponent {
 public:
  static constexpr int kQueueSlots = 64;  // holds at most 63 messages
  static constexpr LONG kSourceCapacity = 16;

  MessageManager();
  ~MessageManager() override;

  void Attach(DeviceContext& context) override;
  // Attaches to an owner other than a device context (tests, tools). The
  // host must outlive the manager. Attach once, before any other call.
  void AttachHost(DeliveryHost& host);
  // Opens the packet log when configured (and not replaying). Result unused.
  virtual DWORD Open();
  // Statistics to the log (when the stack had started), packet log closed,
  // queued messages deleted.
  virtual DWORD Close();

  // Packet thread: 0, or the stack's error code when the session could not start.
  DWORD StartSession();
  DWORD EndSession();
  // One packet word as 4 little-endian bytes (scratch: the stack may change
  // it). Returns 0; throws the DWORD 0xFFFFFFFF on an unrecoverable stack error.
  DWORD ProcessPacket(BYTE packet[4]);
  bool StackStarted() const;

  // Context's thread: the oldest queued message, or null.
  std::unique_ptr<QueuedMessage> TakeMessage();
  // Context's thread: how many finished messages wait in the queue (0 to 63).
  DWORD QueuedCount() const;

  // The source exports, after the handle check.
  LONG SourceCapacity() const { return kSourceCapacity; }
  LONG SourceCount() const;
  LONG FirstSourcePosition(LONG* position) const;
  LONG NextSourcePosition(LONG* position) const;
  LONG DeleteSourceAt(LONG position);
  LONG AddSource(const tagWIRELESS_SOURCE* source);
  LONG GetSource(LONG position, tagWIRELESS_SOURCE* source) const;
  // The number of sources in use.
  DWORD ActivationStatus() const;

  // Statistics, each under the lock.
  void TakePhaseSnapshot(PhaseCounters& out);
  void ResetPhaseCounters();
  void TakePacketSnapshot(PacketCounters& out);
  void ResetPacketCounters();
  void ResetSignalMeasurement();

 private:
  struct Impl;
  class ContextHost;
  std::unique_ptr<DeliveryHost> m_context_host;
  std::unique_ptr<Impl> m_impl;
};

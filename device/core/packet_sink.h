// PacketSink: where a receiver device hands its packets (the message manager behind a context).
#pragma once

#include <winplat/types.h>

namespace recvdev {

// Called on the packet thread (a serial worker, or the context's thread
// while replaying), except QueuedCount, which the replay calls on its own.
class PacketSink {
 public:
  // 0, or the stack's error code when the session could not start.
  virtual DWORD StartSession() = 0;
  virtual DWORD EndSession() = 0;
  // One packet word as 4 little-endian bytes (scratch: the stack may change
  // it). Returns 0; throws the DWORD 0xFFFFFFFF on an unrecoverable stack error.
  virtual DWORD ProcessPacket(BYTE packet[4]) = 0;
  // How many finished messages wait for the client.
  virtual DWORD QueuedCount() const = 0;

 protected:
  PacketSink() = default;
  ~PacketSink() = default;
  PacketSink(const PacketSink&) = default;
  PacketSink& operator=(const PacketSink&) = default;
};

}  // namespace recvdev

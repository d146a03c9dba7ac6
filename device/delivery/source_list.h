// SourceList: the sixteen source slots, their enable mask and the receiver words that program them.
#pragma once

#include <recvdev/recvdev.h>
#include <winplat/types.h>

#include <array>

namespace recvdev {

class ReceiverDevice;

// Not locked itself: the message manager holds its lock around Add, Delete
// and Lookup. `device` null means the stack has not started, so nothing is
// sent to the receiver.
class SourceList {
 public:
  static constexpr LONG kCapacity = 16;
  static constexpr DWORD kAddressMask = 0x1FFFFF;  // bits 0 to 20
  static constexpr DWORD kRecordSize = sizeof(tagWIRELESS_SOURCE);

  // Receiver words.
  static constexpr DWORD kEnableMaskWord = 0x78000000;
  static constexpr DWORD kAddressWordBase = 0x80000000;
  static constexpr DWORD kAddressOffset = 0x8000;

  enum class Replay { No, Yes };

  SourceList();

  LONG Count() const { return static_cast<LONG>(m_count); }
  WORD EnableMask() const { return m_mask; }

  // 0 and the slot in *position, or -1 (position unchanged).
  LONG First(LONG* position) const;
  LONG Next(LONG* position) const;

  // 0, or -1 when every slot is in use, the record is null, or its address
  // bits (fields 3 and 4, bits 0 to 20) are all zero: such a record could
  // never be told apart from a free slot. *added_slot receives the slot.
  LONG Add(const tagWIRELESS_SOURCE* source, ReceiverDevice* device, LONG* added_slot = nullptr);
  // 0, or -1 for an index outside 0 to 15 or a slot not in use.
  LONG Delete(LONG position, ReceiverDevice* device);
  // 0 and the slot's 20 bytes, or -1 as Delete.
  LONG Get(LONG position, tagWIRELESS_SOURCE* source) const;

  // The identification (fields 3 and 4) for a message addressed to slot
  // `slot`. Not replaying: only slots in use. Replaying: any slot, zero for an
  // empty one or an index past 15. False when the lookup fails.
  bool Lookup(DWORD slot, Replay replay, DWORD* primary, DWORD* secondary) const;

  static bool InUse(const tagWIRELESS_SOURCE& source) {
    return ((source.primary | source.secondary) & kAddressMask) != 0;
  }
  static DWORD AddressWord(LONG slot, DWORD primary) {
    return kAddressWordBase + (static_cast<DWORD>(slot) << 24) + ((primary + kAddressOffset) & kAddressMask);
  }

 private:
  bool ValidInUse(LONG position) const;
  void Program(LONG slot, ReceiverDevice* device) const;

  std::array<tagWIRELESS_SOURCE, kCapacity> m_slots{};
  DWORD m_count = 0;
  WORD m_mask = 0;
};

}  // namespace recvdev

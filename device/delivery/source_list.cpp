// SourceList: slot management and programming of the receiver's address slots.
#include "delivery/source_list.h"

#include "core/receiver_device.h"

namespace recvdev {

namespace {

// Only `size` is nonzero, and InUse tests only the address bits, so this record reads as free.
tagWIRELESS_SOURCE EmptySlot() {
  tagWIRELESS_SOURCE source{};
  source.size = SourceList::kRecordSize;
  return source;
}

}  // namespace

SourceList::SourceList() { m_slots.fill(EmptySlot()); }

// The range test must come first, since the cast would turn -1 into a huge index.
bool SourceList::ValidInUse(LONG position) const {
  return position >= 0 && position < kCapacity && InUse(m_slots[static_cast<size_t>(position)]);
}

LONG SourceList::First(LONG* position) const {
  if (position == nullptr || m_count == 0) return -1;
  for (LONG i = 0; i < kCapacity; ++i) {
    if (InUse(m_slots[static_cast<size_t>(i)])) {
      *position = i;
      return 0;
    }
  }
  return -1;
}

// The slot at *position need not be in use, so a caller can delete it and carry on. With slots 0
// and 3 in use, -1 gives 0, 0 gives 3, and 3 gives -1.
LONG SourceList::Next(LONG* position) const {
  if (position == nullptr) return -1;
  // A position below -1 would start the scan before slot 0; clamp it there.
  const LONG start = *position < -1 ? 0 : *position + 1;
  for (LONG i = start; i < kCapacity; ++i) {
    if (InUse(m_slots[static_cast<size_t>(i)])) {
      *position = i;
      return 0;
    }
  }
  return -1;
}

// Takes the lowest free slot and does not look for duplicates, so adding the same record twice
// fills two slots.
LONG SourceList::Add(const tagWIRELESS_SOURCE* source, ReceiverDevice* device, LONG* added_slot) {
  if (source == nullptr || !InUse(*source)) return -1;
  for (LONG i = 0; i < kCapacity; ++i) {
    auto& slot = m_slots[static_cast<size_t>(i)];
    if (InUse(slot)) continue;
    slot = *source;
    ++m_count;
    m_mask = static_cast<WORD>(m_mask | (1u << i));
    // Program reads the stored slot and m_mask, so both must be updated before this call.
    Program(i, device);
    if (added_slot != nullptr) *added_slot = i;
    return 0;
  }
  return -1;
}

LONG SourceList::Delete(LONG position, ReceiverDevice* device) {
  if (!ValidInUse(position)) return -1;
  // Once cleared, the slot supplies a zero primary to Program, and the final mask word leaves its
  // bit off.
  m_slots[static_cast<size_t>(position)] = EmptySlot();
  m_mask = static_cast<WORD>(m_mask & ~(1u << position));
  --m_count;
  Program(position, device);
  return 0;
}

LONG SourceList::Get(LONG position, tagWIRELESS_SOURCE* source) const {
  if (source == nullptr || !ValidInUse(position)) return -1;
  *source = m_slots[static_cast<size_t>(position)];
  return 0;
}

// On false the outputs are left untouched.
bool SourceList::Lookup(DWORD slot, Replay replay, DWORD* primary, DWORD* secondary) const {
  if (slot >= static_cast<DWORD>(kCapacity)) {
    if (replay == Replay::No) return false;
    *primary = 0;
    *secondary = 0;
    return true;
  }
  const auto& source = m_slots[slot];
  if (replay == Replay::No && !InUse(source)) return false;
  *primary = source.primary;
  *secondary = source.secondary;
  return true;
}

void SourceList::Program(LONG slot, ReceiverDevice* device) const {
  if (device == nullptr) return;
  // The slot is disabled while its address changes, then the mask is restored.
  const DWORD others = m_mask & ~(1u << slot);
  // With slots 0 and 2 in use and slot 2 holding primary 0x1234, the words are 0x78000001,
  // 0x82009234 and 0x78000005.
  const DWORD words[3] = {
      kEnableMaskWord | others,
      AddressWord(slot, m_slots[static_cast<size_t>(slot)].primary),
      kEnableMaskWord | m_mask,
  };
  for (DWORD word : words) device->SendWords(&word, sizeof word);
}

}  // namespace recvdev

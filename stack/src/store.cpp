// The fixed block store: block chains, message slots, identifiers, the read cursor and deletion.
#include "store.h"

#include <cstring>


namespace pagestack {

// Holds messages as chains of 32-byte blocks taken from one array, with the free blocks kept as a
// stack. Create puts a new message at the head of a newest-first list and hands out a slot,
// through which writes append and lengthen the chain; Delete unlinks the newest message of an
// identifier and pushes its blocks back. Side tables indexed by block or identifier mirror the
// list, so Create and Delete update them together with the links, and Check compares the two. The
// tables and the free stack get their starting values here, so Reset has to run before the other
// methods.
void MessageStore::Reset() {
  std::memset(m_blocks, 0, sizeof m_blocks);
  // Block 0 on top, the others following in area order.
  m_free_count = 0;
  for (int b = kBlockCount - 1; b >= 0; --b) PushFree(b);
  for (MessageSlot& slot : m_slots) slot = MessageSlot{};
  m_head = -1;
  for (int b = 0; b < kBlockCount; ++b) {
    m_newer_message[b] = -1;
    m_older_same_id[b] = -1;
    m_claimed_by[b] = -1;
  }
  for (std::int16_t& first : m_newest_with_id) first = -1;
  // One set bit per free slot: bits 0 to 33 for the 34 slots.
  m_free_slots = (std::uint64_t{1} << kSlotCount) - 1;
  m_next_id = 0;
  m_sequence = 0;
  m_cursor = MessageSlot{};
  m_out_of_space = false;
}

// Undoes the + 1 of SetLink: a stored 5 means block 4, and a stored 0 gives -1, so the blocks
// zeroed by Reset read as having no link.
int MessageStore::Link(int block, int field) const {
  std::uint32_t v;
  std::memcpy(&v, &m_blocks[block][field], 4);
  return static_cast<int>(v) - 1;
}

void MessageStore::SetLink(int block, int field, int target) {
  const std::uint32_t v = static_cast<std::uint32_t>(target + 1);
  std::memcpy(&m_blocks[block][field], &v, 4);
}

// Takes the block freed last. Running dry sets a flag that stays set until Reset, even if Delete
// frees blocks afterwards.
int MessageStore::PopFree() {
  if (m_free_count == 0) {
    m_out_of_space = true;
    return -1;
  }
  return m_free[--m_free_count];
}

MessageSlot* MessageStore::Create() {
  // The first free slot: checked first so that no block is taken for nothing.
  if (m_free_slots == 0) return nullptr;
  // The number of trailing zeros is the index of the lowest set bit: with slots 0 and 1 busy the
  // mask ends in 100 and slot 2 is taken. The builtin is undefined for 0, which the test above
  // excludes.
  const int index = __builtin_ctzll(m_free_slots);
  MessageSlot* slot = &m_slots[index];
  const int block = PopFree();
  if (block < 0) return nullptr;
  // Cleared only once a block has been obtained, so a failed Create leaves the slot free.
  m_free_slots &= ~(std::uint64_t{1} << index);
  SetLink(block, kNextBlockField, -1);
  m_blocks[block][kIdentifierOffset] = m_next_id;
  *slot = MessageSlot{static_cast<std::int16_t>(block), static_cast<std::int16_t>(block), kDataStartPosition,
                      m_next_id, kFirstDataOffset, false};
  SetLink(block, kNextMessageField, m_head);
  if (m_head >= 0) m_newer_message[m_head] = static_cast<std::int16_t>(block);
  m_newer_message[block] = -1;
  // Identifiers come round again after 255 messages, so an older stored message may carry the same
  // one. Remembering it here lets Delete make it the newest again.
  m_older_same_id[block] = m_newest_with_id[m_next_id];
  m_newest_with_id[m_next_id] = static_cast<std::int16_t>(block);
  m_claimed_by[block] = static_cast<std::int8_t>(index);
  m_head = block;
  // Runs from 0 to 254 and starts over: 255 is kFreeSlotId and would make a busy slot look free.
  m_next_id = m_next_id == 254 ? 0 : static_cast<std::uint8_t>(m_next_id + 1);
  return slot;
}

// Goes to another block only when a further byte needs it, so a full last block stays at offset 32
// with no empty block behind it. If blocks run out halfway, the bytes already copied stay and the
// position counts them.
bool MessageStore::WriteAcross(MessageSlot& slot, const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) {
    if (slot.offset >= kBlockSize) {
      int next = Link(slot.current_block, kNextBlockField);
      if (next < 0) {
        next = PopFree();
        if (next < 0) return false;
        // A recycled block still carries its old chain link; the chain must end here.
        SetLink(next, kNextBlockField, -1);
        SetLink(slot.current_block, kNextBlockField, next);
      }
      slot.current_block = static_cast<std::int16_t>(next);
      slot.offset = kNextDataOffset;
    }
    m_blocks[slot.current_block][slot.offset] = bytes[i];
    ++slot.offset;
    ++slot.position;
  }
  return true;
}

// A first block holds 8 data bytes from offset 24, a further one 28 from offset 4. For p = 10 the
// offset starts at 34, so one link is followed and 34 - 28 = 6 remains: the third data byte of the
// second block.
bool MessageStore::Seek(MessageSlot& cursor, int first, int p) const {
  int block = first;
  int offset = p + kFirstDataOffset;
  // Offset 32 itself is accepted: it is the end of a full block, behind which no block may exist
  // yet. StepRead moves on from there when a byte is wanted.
  while (offset > kBlockSize) {
    block = Link(block, kNextBlockField);
    if (block < 0) return false;
    offset -= kBlockSize - kNextDataOffset;
  }
  cursor.first_block = static_cast<std::int16_t>(first);
  cursor.current_block = static_cast<std::int16_t>(block);
  cursor.offset = static_cast<std::uint8_t>(offset);
  cursor.position = static_cast<std::uint16_t>(p + kDataStartPosition);
  return true;
}

bool MessageStore::StepRead(MessageSlot& cursor, std::uint8_t* out, int count) const {
  if (cursor.offset + count <= kBlockSize) {
    std::memcpy(out, &m_blocks[cursor.current_block][cursor.offset], static_cast<std::size_t>(count));
    cursor.offset = static_cast<std::uint8_t>(cursor.offset + count);
    cursor.position = static_cast<std::uint16_t>(cursor.position + count);
    return true;
  }
  // The link is followed only while a byte is still wanted, so a read that ends exactly at the
  // chain's end succeeds.
  for (int i = 0; i < count; ++i) {
    if (cursor.offset >= kBlockSize) {
      const int next = Link(cursor.current_block, kNextBlockField);
      if (next < 0) return false;
      cursor.current_block = static_cast<std::int16_t>(next);
      cursor.offset = kNextDataOffset;
    }
    out[i] = m_blocks[cursor.current_block][cursor.offset];
    ++cursor.offset;
    ++cursor.position;
  }
  return true;
}

void MessageStore::OrIntoEarlierWord(MessageSlot& slot, int words_back, std::uint32_t bits) {
  if (slot.error) return;
  // With three words written the position is 14 + 9 = 23, and words_back = 1 gives p = 6: offsets
  // 30 and 31 of the first block, then offset 4 of the next.
  const int p = slot.position - kDataStartPosition - 3 * words_back;
  if (p < 0) return;
  MessageSlot at;
  if (!Seek(at, slot.first_block, p)) return;
  // The read moves its own copy, so `at` still marks the start of the word for the rewrite.
  MessageSlot reader = at;
  std::uint8_t word[3];
  if (!StepRead(reader, word, 3)) return;
  word[0] = static_cast<std::uint8_t>(word[0] | (bits & 0xFF));
  word[1] = static_cast<std::uint8_t>(word[1] | ((bits >> 8) & 0xFF));
  word[2] = static_cast<std::uint8_t>(word[2] | ((bits >> 16) & 0xFF));
  // The word was read back whole, so the rewrite stays inside the chain.
  for (int i = 0; i < 3; ++i) {
    if (at.offset >= kBlockSize) {
      at.current_block = static_cast<std::int16_t>(Link(at.current_block, kNextBlockField));
      at.offset = kNextDataOffset;
    }
    m_blocks[at.current_block][at.offset++] = word[i];
  }
}

bool MessageStore::OpenCursor(std::uint8_t identifier) {
  const int block = Find(identifier);
  if (block < 0) return false;
  m_cursor = MessageSlot{static_cast<std::int16_t>(block), static_cast<std::int16_t>(block), kDataStartPosition,
                         identifier, kFirstDataOffset, false};
  return true;
}


bool MessageStore::Delete(std::uint8_t identifier) {
  const int block = m_newest_with_id[identifier];
  if (block < 0) return false;
  // This block is the newest with its identifier, so no older-message link names it and moving the
  // table entry on is enough.
  m_newest_with_id[identifier] = m_older_same_id[block];
  const int after = Link(block, kNextMessageField);
  const int newer = m_newer_message[block];
  if (newer < 0) {
    m_head = after;
  } else {
    SetLink(newer, kNextMessageField, after);
  }
  if (after >= 0) m_newer_message[after] = static_cast<std::int16_t>(newer);
  int b = block;
  // The bound ends the loop even if the links formed a circle. Blocks are pushed front to back, so
  // the chain's last block is the next one handed out.
  for (int guard = 0; b >= 0 && guard < kBlockCount; ++guard) {
    const int next = Link(b, kNextBlockField);
    PushFree(b);
    b = next;
  }
  // Only the slot last claimed for this block can still be writing its
  // message: a slot claimed for it before has had its error set by the
  // deletion that freed the block, or has been claimed anew since.
  const int slot = m_claimed_by[block];
  // Comparing first_block spares a slot that has since moved on to another message. On a slot
  // already released the flag has no lasting effect, because Create rewrites the whole slot.
  if (slot >= 0 && m_slots[slot].first_block == block) m_slots[slot].error = true;
  return true;
}

int MessageStore::StoredMessages() const {
  int n = 0;
  // The bound stops a circular list at 271, one more than can exist.
  for (int block = m_head; block >= 0 && n <= kBlockCount; block = Link(block, kNextMessageField)) ++n;
  return n;
}

int MessageStore::BusySlots() const {
  int n = 0;
  // A slot whose message was deleted still counts until it is released.
  for (const MessageSlot& slot : m_slots) n += slot.identifier != kFreeSlotId ? 1 : 0;
  return n;
}

const char* MessageStore::Check() const {
  std::uint8_t owner[kBlockCount] = {};  // 0 unseen, 1 free, 2 in a chain
  if (m_free_count < 0 || m_free_count > kBlockCount) return "free count out of range";
  for (int i = 0; i < m_free_count; ++i) {
    const int b = m_free[i];
    if (b < 0 || b >= kBlockCount) return "free list names a block outside the area";
    if (owner[b] != 0) return "block twice on the free list";
    owner[b] = 1;
  }
  int messages = 0;
  for (int first = m_head; first >= 0; first = Link(first, kNextMessageField)) {
    if (first >= kBlockCount) return "message list leaves the area";
    if (++messages > kBlockCount) return "message list does not end";
    for (int b = first; b >= 0; b = Link(b, kNextBlockField)) {
      if (b >= kBlockCount) return "chain leaves the area";
      if (owner[b] == 1) return "block both free and in a chain";
      if (owner[b] == 2) return "block in two chains, or a chain loops";
      owner[b] = 2;
    }
  }
  for (int b = 0; b < kBlockCount; ++b) {
    if (owner[b] == 0) return "block lost: neither free nor in a chain";
  }
  // The lookup tables agree with the list: newer neighbours, and per identifier
  // the newest message first, then each older one in list order.
  std::int16_t expected_by_id[256];
  for (std::int16_t& first : expected_by_id) first = -2;  // -2: not met yet on the list
  int newer = -1;
  // This walk needs no bounds of its own: the first one has shown that the list stays in the area
  // and ends.
  for (int first = m_head; first >= 0; first = Link(first, kNextMessageField)) {
    if (m_newer_message[first] != newer) return "newer-message link differs from the list";
    const std::uint8_t id = m_blocks[first][kIdentifierOffset];
    // Each entry holds the message met last for its identifier. For messages 7, 5 and 2 with one
    // identifier, the table must name 7, and the older links must lead from 7 to 5 and from 5 to
    // 2.
    if (expected_by_id[id] == -2) {
      if (m_newest_with_id[id] != first) return "identifier lookup misses the newest message";
    } else if (m_older_same_id[expected_by_id[id]] != first) {
      return "older message of an identifier out of order";
    }
    expected_by_id[id] = static_cast<std::int16_t>(first);
    newer = first;
  }
  for (int id = 0; id < 256; ++id) {
    if (expected_by_id[id] == -2 && m_newest_with_id[id] != -1) return "identifier lookup names a deleted message";
    if (expected_by_id[id] >= 0 && m_older_same_id[expected_by_id[id]] != -1) return "oldest message of an identifier links on";
  }
  for (int i = 0; i < kSlotCount; ++i) {
    const MessageSlot& slot = m_slots[i];
    if (((m_free_slots >> i) & 1u) != (slot.identifier == kFreeSlotId ? 1u : 0u)) return "free-slot bits differ";
    // The blocks of a slot in error were freed and may already belong to another message, so
    // nothing more can be asked of it.
    if (slot.identifier == kFreeSlotId || slot.error) continue;
    if (m_claimed_by[slot.first_block] != i) return "busy slot not the one claimed for its block";
    if (slot.first_block < 0 || owner[slot.first_block] != 2) return "busy slot names no stored message";
    if (m_blocks[slot.first_block][kIdentifierOffset] != slot.identifier) return "busy slot identifier differs";
    if (slot.current_block < 0 || owner[slot.current_block] != 2) return "busy slot cursor outside its chain";
  }
  return nullptr;
}

}  // namespace pagestack

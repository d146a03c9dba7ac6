// The fixed block store that holds every message from its first word until the client deletes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace pagestack {

inline constexpr int kBlockCount = 270;
inline constexpr int kBlockSize = 32;
inline constexpr int kSlotCount = 34;
inline constexpr std::uint8_t kFreeSlotId = 0xFF;
inline constexpr int kNextBlockField = 0;     // links and identifier of a first block
inline constexpr int kNextMessageField = 4;
inline constexpr int kIdentifierOffset = 8;
inline constexpr int kAttributeOffset = 10;   // in a message's first block
inline constexpr int kFirstDataOffset = 24;   // first data byte of a first block
inline constexpr int kNextDataOffset = 4;     // first data byte of a further block
inline constexpr std::uint16_t kDataStartPosition = 14;  // slot positions count the attribute bytes

// A message being written (or the read cursor). Blocks are indexes into the
// area, -1 for none.
struct MessageSlot {
  std::int16_t first_block = -1;
  std::int16_t current_block = -1;
  std::uint16_t position = 0;
  std::uint8_t identifier = kFreeSlotId;
  std::uint8_t offset = 0;
  bool error = false;  // message deleted while the slot referred to it: writes are dropped
};

// 270 blocks of 32 bytes. A first block holds: next-block link (4), next-message
// link (4), identifier (1), spare (1), 14 attribute bytes, 8 data bytes; a
// further block its next-block link and 28 data bytes. Links hold index + 1.
// Single-threaded: used on the session's thread only. Never allocates.
class MessageStore {
 public:
  // Empties the store: every block free (block 0 on top), every slot free,
  // identifiers and the sequence counter at 0.
  void Reset();

  // Creates a message and claims a slot for writing it. Returns null, taking
  // nothing, when all slots are busy, and when no block is free (which also
  // marks the store out of space).
  MessageSlot* Create();

  // The 14 attribute bytes of the slot's message.
  std::uint8_t* Attributes(const MessageSlot& slot) { return &m_blocks[slot.first_block][kAttributeOffset]; }

  // Appends bytes through the slot, growing the chain as needed. Returns
  // false, writing nothing, when the slot's message was deleted, and stops
  // with false when no block is free (the store is then out of space).
  bool Write(MessageSlot& slot, const std::uint8_t* bytes, int count) {
    if (slot.error) return false;
    if (slot.offset + count <= kBlockSize) {  // the common case: no block boundary
      std::memcpy(&m_blocks[slot.current_block][slot.offset], bytes, static_cast<std::size_t>(count));
      slot.offset = static_cast<std::uint8_t>(slot.offset + count);
      slot.position = static_cast<std::uint16_t>(slot.position + count);
      return true;
    }
    return WriteAcross(slot, bytes, count);
  }

  // ORs `bits` into the stored word that starts `words_back` words before the
  // slot's write position; the write position stays where it was.
  void OrIntoEarlierWord(MessageSlot& slot, int words_back, std::uint32_t bits);

  // Ends writing: the slot becomes free, the message stays stored.
  void Release(MessageSlot& slot) {
    slot.identifier = kFreeSlotId;
    m_free_slots |= std::uint64_t{1} << (&slot - m_slots);
  }

  // Read cursor (one, shared): open on the newest message with the
  // identifier, read data bytes in order, close.
  bool OpenCursor(std::uint8_t identifier);
  const std::uint8_t* CursorAttributes() const { return &m_blocks[m_cursor.first_block][kAttributeOffset]; }
  // Reads bytes at the cursor; false when the chain ends first (the bytes read
  // before the end are stored).
  bool Read(std::uint8_t* out, int count) {
    if (m_cursor.offset + count <= kBlockSize) {
      std::memcpy(out, &m_blocks[m_cursor.current_block][m_cursor.offset], static_cast<std::size_t>(count));
      m_cursor.offset = static_cast<std::uint8_t>(m_cursor.offset + count);
      m_cursor.position = static_cast<std::uint16_t>(m_cursor.position + count);
      return true;
    }
    return StepRead(m_cursor, out, count);
  }
  // One stored word (3 bytes, low byte first) at `cursor` into `word`; on
  // failure the bytes read before the end replace the low bytes of `word`.
  // The cursor is the caller's copy: a reader that keeps it in a local lets
  // the compiler hold it in registers while it writes characters through a
  // byte pointer, which could otherwise alias the store's members.
  bool ReadWordAt(MessageSlot& cursor, std::uint32_t& word) const {
    if (cursor.offset + 3 <= kBlockSize) {
      const std::uint8_t* p = &m_blocks[cursor.current_block][cursor.offset];
      word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16);
      cursor.offset = static_cast<std::uint8_t>(cursor.offset + 3);
      cursor.position = static_cast<std::uint16_t>(cursor.position + 3);
      return true;
    }
    std::uint8_t bytes[3] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                             static_cast<std::uint8_t>(word >> 16)};
    const bool ok = StepRead(cursor, bytes, 3);
    word = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16);
    return ok;
  }
  // The next stored word at `cursor` without moving it, when it lies wholly
  // in the cursor's block; false otherwise (the caller then reads it the
  // general way).
  bool PeekWordInBlock(const MessageSlot& cursor, std::uint32_t& word) const {
    if (cursor.offset + 3 > kBlockSize) return false;
    const std::uint8_t* p = &m_blocks[cursor.current_block][cursor.offset];
    word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
    return true;
  }
  // The bytes of the cursor's block, for a reader that takes whole words from it.
  const std::uint8_t* CursorBlock(const MessageSlot& cursor) const { return m_blocks[cursor.current_block]; }
  const MessageSlot& Cursor() const { return m_cursor; }
  void SetCursor(const MessageSlot& cursor) { m_cursor = cursor; }
  void CloseCursor() { m_cursor.identifier = kFreeSlotId; }

  // First block of the newest message with the identifier, or -1.
  int Find(std::uint8_t identifier) const { return m_newest_with_id[identifier]; }

  // Deletes the newest message with the identifier; its blocks are free at
  // once. False when none is stored.
  bool Delete(std::uint8_t identifier);

  // The 16-bit sequence counter of created messages; Next returns it and
  // advances it.
  std::uint16_t NextSequence() { return m_sequence++; }

  // Internal consistency: every block is free or in exactly one stored
  // message's chain, chains and lists end, busy slots name stored messages.
  // Returns null when sound, else what is wrong.
  const char* Check() const;

  int FreeBlocks() const { return m_free_count; }
  std::uint8_t NextIdentifier() const { return m_next_id; }
  std::uint16_t Sequence() const { return m_sequence; }
  // What later packets can see of the store (state_image.cpp), with identifiers and sequence
  // numbers relative to the next ones to be handed out.
  void AppendImage(std::string& out) const;
  void AppendSlotImage(std::string& out, const MessageSlot* slot) const;
  // A message could not be created or grown for want of a free block since
  // the last Reset: the packet's "Out of message build space" fault.
  bool OutOfSpace() const { return m_out_of_space; }
  int StoredMessages() const;
  int BusySlots() const;

 private:
  int Link(int block, int field) const;
  void SetLink(int block, int field, int target);
  int PopFree();
  bool WriteAcross(MessageSlot& slot, const std::uint8_t* bytes, int count);
  void PushFree(int block) { m_free[m_free_count++] = static_cast<std::int16_t>(block); }
  // Positions a cursor on data byte `p` of the message that starts at `first`.
  bool Seek(MessageSlot& cursor, int first, int p) const;
  bool StepRead(MessageSlot& cursor, std::uint8_t* out, int count) const;

  std::uint8_t m_blocks[kBlockCount][kBlockSize];
  std::int16_t m_free[kBlockCount];
  int m_free_count = 0;
  MessageSlot m_slots[kSlotCount];
  int m_head = -1;  // newest stored message
  // Lookup and deletion without walking the stored-message list or scanning the
  // slots. By first block: the newer neighbour on that list, the next older
  // message with the same identifier, and the slot last claimed for it.
  // By identifier: the newest message that carries it. Free slots as bits.
  std::int16_t m_newer_message[kBlockCount];
  std::int16_t m_older_same_id[kBlockCount];
  std::int8_t m_claimed_by[kBlockCount];
  std::int16_t m_newest_with_id[256];
  std::uint64_t m_free_slots = 0;
  bool m_out_of_space = false;
  std::uint8_t m_next_id = 0;
  std::uint16_t m_sequence = 0;
  MessageSlot m_cursor;
};

}  // namespace pagestack

// Message retrieval: attributes, decoding stored words into characters, the signature check, deletion.
#include <cstring>

#include "decoder.h"

namespace pagestack {
namespace {

constexpr char kNumericDefault[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', static_cast<char>(kNumericSpare), 'U', ' ', '-', ']', '['};

// The reader's state and the store's cursor are the caller's locals, passed by
// reference into these always-inlined steps, so that they stay in registers
// across the character stores into the client's buffer.
[[gnu::always_inline]] inline bool ReadStoredWord(CharacterReader& r, MessageSlot& cursor, const MessageStore& store) {
  if (!store.ReadWordAt(cursor, r.current)) {
    r.end = true;
    r.last_word = false;
    return false;
  }
  r.last_word = (r.current & (1u << 22)) != 0;
  ++r.words_read;
  return true;
}

[[gnu::always_inline]] inline std::uint16_t ReadCharacter(CharacterReader& r, MessageSlot& cursor, const MessageStore& store,
                                                         bool& starts_fragment) {
  const int b = r.bits_per_char;
  for (;;) {
    ++r.delivered;
    if (r.delivered > r.total) {
      r.end = true;
      return 0;
    }
    if (r.vector_type == VectorType::ShortMessage && r.delivered == 4) r.bits_left = 0;  // the fourth digit starts the next word
    // A character never crosses from a fragment's last word into the next fragment.
    if (r.last_word && b > r.bits_left) r.bits_left = 0;
    if (r.bits_left == 0) {
      if (!ReadStoredWord(r, cursor, store)) return 0;
      if ((r.current & (1u << 21)) != 0 && (r.current & (1u << 22)) == 0) {
        ++r.headers_met;
        starts_fragment = true;
        r.last_word = false;
        switch (r.vector_type) {
          case VectorType::Secure:
            if (!ReadStoredWord(r, cursor, store)) return 0;
            r.bits_left = 21;
            break;
          case VectorType::ShortInstruction:
            break;
          case VectorType::ShortMessage:
          case VectorType::StandardNumeric:
          case VectorType::SpecialNumeric:
            r.bits_left = 19;
            r.numeric = true;
            break;
          case VectorType::Alphanumeric:
            if (!ReadStoredWord(r, cursor, store)) return 0;
            r.bits_left = r.headers_met <= 1 ? 14 : 21;
            break;
          case VectorType::Binary:
            if (!ReadStoredWord(r, cursor, store)) return 0;
            r.bits_left = 21;
            if (r.headers_met == 1 && !ReadStoredWord(r, cursor, store)) return 0;
            break;
          default:
            r.bits_left = 11;
            r.numeric = true;
            break;
        }
      } else {
        r.bits_left = 21;
      }
    }
    const int available = b < r.bits_left ? b : r.bits_left;
    unsigned value = BitField(r.current, r.bits_left, b);
    if (available < b) {
      if (!ReadStoredWord(r, cursor, store)) return 0;
      const int missing = b - available;
      value |= BitField(r.current, 21, missing) << available;
      r.bits_left = 21 - missing;
    } else {
      r.bits_left -= b;
    }
    if (r.fill_type && r.last_word && r.words_read < r.words_total &&
        r.vector_type == VectorType::Alphanumeric && value == 0) {
      --r.delivered;
      continue;
    }
    if (r.numeric) value = static_cast<unsigned char>(r.table[value & 0xF]);
    return static_cast<std::uint16_t>(value);
  }
}

}  // namespace

DWORD Decoder::GetAttributes(std::uint8_t id, BYTE* out) {
  if (!m_store.OpenCursor(id)) return CVFS_ERR_MESSAGE;
  if (out != nullptr) std::memcpy(out, m_store.CursorAttributes(), CVFS_ATTRIBUTE_BYTES);
  m_store.CloseCursor();
  return 0;
}

DWORD Decoder::DeleteMessage(std::uint8_t id) { return m_store.Delete(id) ? 0 : CVFS_ERR_MESSAGE; }

DWORD Decoder::GetMessage(std::uint8_t id, BYTE* buffer, DWORD length, MessageReadInfo* info) {
  if (m_reader.busy || !m_store.OpenCursor(id)) return CVFS_ERR_MESSAGE;
  const BYTE* a = m_store.CursorAttributes();
  m_reader = CharacterReader{};
  m_reader.busy = true;
  CharacterReader r = m_reader;
  MessageSlot cursor = m_store.Cursor();
  const MessageAttributes record(a);
  r.vector_type = record.Type();
  r.bits_per_char = static_cast<std::uint8_t>(record.BitsPerCharacter());
  r.secure_subtype = static_cast<std::uint8_t>(record.HeaderFlags() & 3);
  r.total = static_cast<std::uint16_t>(record.Characters());
  r.words_total = static_cast<std::uint16_t>(record.Words());
  const std::uint8_t signature = record.Signature();
  r.fill_type = r.vector_type == VectorType::Alphanumeric || (r.vector_type == VectorType::Secure && r.secure_subtype == 0);
  r.table = kNumericDefault;

  if (buffer == nullptr) length = 0;  // a missing buffer holds nothing
  DWORD result = 0;
  if (length < r.total) result = CVFS_ERR_BUFFER;
  const DWORD count = length < r.total ? length : r.total;
  DWORD fragments = 0;
  const int b = r.bits_per_char;
  const bool plain_type = b > 0 && r.vector_type != VectorType::ShortMessage;
  const unsigned char_mask = b >= 32 ? ~0u : (1u << b) - 1u;
  unsigned sum = 0;  // of the bytes delivered, for the signature
  for (DWORD i = 0; i < count;) {
    // Most characters lie wholly inside a word already loaded, in a message
    // that is not a short one, and are no candidate fill (not in a
    // fragment's last word of a fill type before the message's last word):
    // then no word, fragment, fill or end rule of ReadCharacter applies, and
    // the word's next characters are its next groups of `b` bits. How many
    // is known once per word; they are taken in one tight loop.
    const bool may_be_fill = r.last_word && r.fill_type && r.words_read < r.words_total;
    if (plain_type && r.bits_left >= b && !may_be_fill) {
      DWORD k = static_cast<DWORD>(r.bits_left / b);
      if (k > count - i) k = count - i;
      std::uint32_t bits = r.current >> (21 - r.bits_left);
      BYTE* out = buffer + i;
      if (r.numeric) {
        for (DWORD j = 0; j < k; ++j, bits >>= b) {
          const auto c = static_cast<BYTE>(r.table[bits & char_mask & 0xF]);
          out[j] = c;
          sum += c;
        }
      } else {
        for (DWORD j = 0; j < k; ++j, bits >>= b) {
          const auto c = static_cast<BYTE>(bits & char_mask);
          out[j] = c;
          sum += c;
        }
      }
      r.bits_left -= static_cast<int>(k) * b;
      r.delivered = static_cast<std::uint16_t>(r.delivered + k);
      i += k;
      continue;
    }
    // A word used up: the next ones, while they are in the cursor's block, are
    // no fragment header and cannot hold fill, are loaded here and decoded
    // whole, as ReadCharacter would take them; a word whose last character
    // continues in the next word is left to the loop above and to
    // ReadCharacter.
    if (plain_type && b <= 21 && r.bits_left == 0) {
      const auto per_word = static_cast<DWORD>(21 / b);
      const std::uint8_t* block = m_store.CursorBlock(cursor);
      bool loaded = false;
      while (cursor.offset + 3 <= kBlockSize) {
        const std::uint8_t* p = block + cursor.offset;
        const std::uint32_t next = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16);
        const bool header = (next & (1u << 21)) != 0 && (next & (1u << 22)) == 0;
        const bool last = (next & (1u << 22)) != 0;
        const bool fill_possible = last && r.fill_type && static_cast<std::uint16_t>(r.words_read + 1) < r.words_total;
        if (header || fill_possible) break;
        cursor.offset = static_cast<std::uint8_t>(cursor.offset + 3);
        cursor.position = static_cast<std::uint16_t>(cursor.position + 3);
        r.current = next;
        r.last_word = last;
        ++r.words_read;
        loaded = true;
        if (count - i < per_word || per_word * static_cast<DWORD>(b) != 21) {
          r.bits_left = 21;  // the loop above takes what the word holds
          break;
        }
        BYTE* out = buffer + i;
        std::uint32_t bits = next;
        if (r.numeric) {
          for (DWORD j = 0; j < per_word; ++j, bits >>= b) {
            const auto c = static_cast<BYTE>(r.table[bits & char_mask & 0xF]);
            out[j] = c;
            sum += c;
          }
        } else if (b == 7) {
          const auto c0 = static_cast<BYTE>(bits & 0x7F);
          const auto c1 = static_cast<BYTE>((bits >> 7) & 0x7F);
          const auto c2 = static_cast<BYTE>((bits >> 14) & 0x7F);
          out[0] = c0;
          out[1] = c1;
          out[2] = c2;
          sum += c0 + c1 + c2;
        } else {
          for (DWORD j = 0; j < per_word; ++j, bits >>= b) {
            const auto c = static_cast<BYTE>(bits & char_mask);
            out[j] = c;
            sum += c;
          }
        }
        i += per_word;
        r.delivered = static_cast<std::uint16_t>(r.delivered + per_word);
        if (i == count) break;
      }
      if (loaded) continue;
    }
    bool starts = false;
    const std::uint16_t c = ReadCharacter(r, cursor, m_store, starts);
    if (starts) ++fragments;
    if (r.end) {
      result = CVFS_ERR_BUILD_FATAL;
      std::memset(buffer + i, 0xFF, count - i);
      break;
    }
    buffer[i] = static_cast<BYTE>(c & 0xFF);
    sum += buffer[i];
    ++i;
  }
  if (info != nullptr) info->fragment_starts = fragments;
  // All `total` characters were delivered when the result is still success.
  if (result == 0 && (r.vector_type == VectorType::Alphanumeric || r.vector_type == VectorType::Binary)) {
    const unsigned mask = r.vector_type == VectorType::Alphanumeric ? 0x7F : 0xFF;
    if ((~sum & mask) != signature) result = CVFS_ERR_SIGNATURE;
  }
  r.busy = false;
  m_reader = r;
  m_store.SetCursor(cursor);
  m_store.CloseCursor();
  return result;
}

}  // namespace pagestack

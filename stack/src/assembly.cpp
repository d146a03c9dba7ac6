// Message assembly: message words, headers, continuations, finishing, flushes, time-outs and checksums.
#include <cstring>

#include "decoder.h"

namespace pagestack {
namespace {

constexpr std::uint32_t kAllSpaceWord = 0xCCCCC;  // five numeric spaces
constexpr std::uint8_t kFramesBeforeTimeout = 32;

std::uint16_t Get16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void Put16(BYTE* p, unsigned v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>((v >> 8) & 0xFF);
}
void SetBitsPerChar(BYTE* a, unsigned bits) {
  a[attr::kTypeAndSize] =
      static_cast<BYTE>((a[attr::kTypeAndSize] & ~attr::kBitsPerCharMask) | (bits & attr::kBitsPerCharMask));
}

}  // namespace

void Decoder::MessageWord(std::uint32_t& word, int phase) {
  PhaseState& ps = m_phases[phase];
  if (ps.words_active) {
    // A slot whose node has left the phase's active list (dropped, finished,
    // or taken again by another phase) takes nothing: its message, if it has
    // one now, is someone else's.
    if (ps.first_slot != nullptr && ps.first_slot->list == Active(phase) && !StoreMiddleWord(*ps.first_slot, word)) {
      StoreWord(*ps.first_slot, word);
    }
    if (ps.second_slot != nullptr && ps.second_slot->list == Active(phase) && !StoreMiddleWord(*ps.second_slot, word)) {
      StoreWord(*ps.second_slot, word);
    }
    return;
  }
  FirstMessageWord(word, phase);
}

// Kept out of line: most message words take the branch above, which then
// needs no frame for this walk of the active list.
void Decoder::FirstMessageWord(std::uint32_t& word, int phase) {
  PhaseState& ps = m_phases[phase];
  const auto w = static_cast<std::uint8_t>(word >> 24);
  // Each taker reads the header as it came: reading it clears its check
  // value, which the second taker needs as much as the first.
  const std::uint32_t received = word;
  int takers = 0;
  for (BuildNode* n = Head(Active(phase)); n != nullptr;) {
    BuildNode* successor = Next(*n);
    if (n->next_word == w) {
      if (takers >= 2) {
        // Only two slots follow a message's words: a third address loses it,
        // and says so.
        Free(*n);
        RaiseRuntimeEvent(CVFS_RT_THIRD_SHARER);
      } else {
        ps.words_active = true;
        bool dropped = false;
        std::uint32_t mine = received;
        if (n->expect_header && !Continuation(*n, mine)) {
          if (n->temporary && !n->assignment_used) {
            ps.words_active = false;
            Free(*n);
            dropped = true;
          } else {
            CreateMessage(*n, &mine);
          }
        }
        if (!dropped) {
          if (takers == 0) {
            ps.first_slot = n;
            ps.second_slot = nullptr;
          } else {
            ps.second_slot = n;
          }
          ++takers;
          StoreWord(*n, mine);
          word = mine;
        }
      }
    }
    n = successor;
  }
}

void Decoder::SecondVectorWord(std::uint32_t& word, int phase) {
  PhaseState& ps = m_phases[phase];
  BuildNode* n = ps.second_slot;
  // After a flush the phase may still expect a second vector word for a node
  // that is gone: that counts as no node awaiting it.
  if (n == nullptr || n->list != Active(phase) || !n->second_vector_pending) {
    RaiseRuntimeEvent(CVFS_RT_NO_SECOND_VECTOR);
    return;
  }
  ps.second_slot = nullptr;
  n->second_vector_pending = false;
  if (n->vector_type != VectorType::ShortMessage && !Continuation(*n, word)) CreateMessage(*n, &word);
  StoreWord(*n, word);
}

bool Decoder::Continuation(BuildNode& n, std::uint32_t& h) {
  n.more_fragments = false;
  std::uint8_t number;
  switch (n.vector_type) {
    case VectorType::Secure:
    case VectorType::Alphanumeric:
      n.more_fragments = ((h >> 10) & 1u) != 0;
      number = static_cast<std::uint8_t>((h >> 13) & 0x3F);
      break;
    case VectorType::Binary:
      n.more_fragments = ((h >> 12) & 1u) != 0;
      number = static_cast<std::uint8_t>((h >> 15) & 0x3F);
      break;
    default:
      return false;
  }
  BuildNode* c = Head(NodeList::Continuation);
  for (; c != nullptr; c = Next(*c)) {
    if (c->message_number != number || c->vector_type != n.vector_type) continue;
    if (n.temporary ? c->temp_address == n.temp_address : c->address_index == n.address_index) break;
  }
  if (c == nullptr) return false;

  n.slot = c->slot;
  n.message_number = c->message_number;
  n.last_fragment = c->last_fragment;
  n.sequence_error = n.sequence_error || c->sequence_error;
  n.address_index = c->address_index;
  n.temp_address = c->temp_address;
  n.secure_subtype = c->secure_subtype;
  n.long_temporary = c->long_temporary;
  n.assignment_used = c->assignment_used;
  n.aux = static_cast<std::uint8_t>(c->aux + 1);
  n.continued = true;
  n.release_on_finish = true;
  n.message_exists = true;
  n.first_fragment = false;
  Free(*c);

  const std::uint8_t expected = (n.last_fragment == 2 || n.last_fragment == 3) ? 0 : n.last_fragment + 1;
  std::uint8_t fragment;
  if (n.vector_type == VectorType::Binary) {
    n.checksum = static_cast<std::uint16_t>(h & 0xFFF);
    h &= ~0xFFFu;
    fragment = static_cast<std::uint8_t>((h >> 13) & 3u);
  } else {
    n.checksum = static_cast<std::uint16_t>(h & 0x3FF);
    h &= ~0x3FFu;
    fragment = static_cast<std::uint8_t>((h >> 11) & 3u);
  }
  if (fragment != expected) n.sequence_error = true;
  n.last_fragment = fragment;
  if (n.vector_type == VectorType::Alphanumeric) n.header_flags = static_cast<std::uint8_t>((h >> 19) & 3u);

  BYTE* a = Attr(n);
  a[attr::kFlags] |= attr::kFlagContinued;
  if (n.address_flag) a[attr::kFlags] |= attr::kFlagAddress;
  if (n.header_flags != 0) a[attr::kFlags] |= attr::kFlagContinuationHeader;
  Put16(a + attr::kWords, Get16(a + attr::kWords) + n.words_remaining);
  if (n.sequence_error) a[attr::kStatus] |= attr::kStatusDamaged | attr::kStatusSequenceError;
  return true;
}

void Decoder::CreateMessage(BuildNode& n, std::uint32_t* h) {
  const VectorType type = n.vector_type;
  if (h != nullptr && (type == VectorType::Secure || type == VectorType::Alphanumeric || type == VectorType::Binary)) {
    const auto fragment = static_cast<std::uint8_t>(type == VectorType::Binary ? (*h >> 13) & 3u : (*h >> 11) & 3u);
    if (fragment != 3) {
      m_phases[n.phase].words_active = false;
      Free(n);
      RaiseRuntimeEvent(CVFS_RT_NO_FIRST_FRAGMENT);
      return;
    }
    n.last_fragment = 3;
  }
  MessageSlot* slot = m_store.Create();
  if (slot == nullptr) {
    // The node stays without a message, so its words would never complete a
    // fragment: let go of the phase's words, or every later message word of
    // the phase in this frame would go to it.
    if (h != nullptr) m_phases[n.phase].words_active = false;
    RaiseRuntimeEvent(CVFS_RT_NO_MESSAGE_SLOT);
    return;
  }
  n.slot = slot;
  n.message_exists = true;
  BYTE* a = Attr(n);
  std::memset(a, 0, CVFS_ATTRIBUTE_BYTES);
  if (h != nullptr) {
    std::uint32_t& x = *h;
    switch (type) {
      case VectorType::Secure:
        n.secure_subtype = static_cast<std::uint8_t>((x >> 19) & 3u);
        a[attr::kHeaderFlags] = static_cast<BYTE>((a[attr::kHeaderFlags] & ~3u) | n.secure_subtype);
        SetBitsPerChar(a, n.secure_subtype == 2 ? 1 : 7);
        n.checksum = static_cast<std::uint16_t>(x & 0x3FF);
        x &= ~0x3FFu;
        n.message_number = static_cast<std::uint8_t>((x >> 13) & 0x3F);
        break;
      case VectorType::StandardNumeric:
      case VectorType::SpecialNumeric:
        SetBitsPerChar(a, 4);
        n.aux = static_cast<std::uint8_t>(n.aux + (x & 3u) * 16);
        x &= ~3u;
        break;
      case VectorType::Alphanumeric:
        SetBitsPerChar(a, 7);
        n.checksum = static_cast<std::uint16_t>(x & 0x3FF);
        x &= ~0x3FFu;
        n.message_number = static_cast<std::uint8_t>((x >> 13) & 0x3F);
        if ((x >> 20) & 1u) a[attr::kHeaderFlags] |= 0x40;
        if ((x >> 19) & 1u) a[attr::kHeaderFlags] |= 0x80;
        break;
      case VectorType::Binary:
        n.checksum = static_cast<std::uint16_t>(x & 0xFFF);
        x &= ~0xFFFu;
        n.message_number = static_cast<std::uint8_t>((x >> 15) & 0x3F);
        break;
      case VectorType::NumberedNumeric:
        SetBitsPerChar(a, 4);
        n.aux = static_cast<std::uint8_t>(n.aux + (x & 3u) * 16);
        x &= ~3u;
        n.message_number = static_cast<std::uint8_t>((x >> 2) & 0x3F);
        if ((x >> 8) & 1u) a[attr::kHeaderFlags] |= 0x80;
        if ((x >> 9) & 1u) a[attr::kHeaderFlags] |= 0x08;
        break;
      default:
        break;
    }
  }
  if (n.sequence_error) a[attr::kStatus] |= attr::kStatusDamaged | attr::kStatusSequenceError;
  if (n.temporary) a[attr::kFlags] |= attr::kFlagTemporary;
  if (n.is_long || n.long_temporary) a[attr::kFlags] |= attr::kFlagLongAddress;
  if (n.address_flag) a[attr::kFlags] |= attr::kFlagAddress;
  a[attr::kFlags] = static_cast<BYTE>(a[attr::kFlags] | (n.phase & attr::kPhaseMask));
  Put16(a + attr::kNumber, n.message_number | (static_cast<unsigned>(m_store.NextSequence()) << attr::kSequenceShift));
  a[attr::kTypeAndSize] = static_cast<BYTE>((a[attr::kTypeAndSize] & attr::kBitsPerCharMask) | (static_cast<unsigned>(type) << attr::kVectorTypeShift));
  a[attr::kAddressIndex] = n.address_index;
  if (n.temporary) a[attr::kTemporary] = static_cast<BYTE>(attr::kTemporaryBase + n.temp_address);
  Put16(a + attr::kWords, n.words_remaining);
}

void Decoder::StoreWord(BuildNode& n, std::uint32_t& x) {
  if (!n.message_exists) return;
  PhaseState& ps = m_phases[n.phase];
  x &= ~(kHeaderBit | kLastWordBit);
  if (n.expect_header) {
    x |= kHeaderBit;
  } else if (n.words_remaining == 1) {
    x |= kLastWordBit;
  }
  BYTE* a = Attr(n);
  if ((x & kErrorBit) != 0) {
    a[attr::kStatus] |= attr::kStatusDamaged;
    ++a[attr::kErrorWords];
  }
  n.checksum = static_cast<std::uint16_t>(n.checksum + ((x >> 16) & 0x1F) + ((x >> 8) & 0xFF) + (x & 0xFF));
  const BYTE bytes[3] = {static_cast<BYTE>(x), static_cast<BYTE>(x >> 8), static_cast<BYTE>(x >> 16)};
  m_store.Write(*n.slot, bytes, 3);
  if (n.first_fragment && n.expect_second) {
    if (n.vector_type == VectorType::Binary) {
      const unsigned bits = (x >> 4) & 0xF;
      SetBitsPerChar(a, bits == 0 ? 16 : bits);
      const unsigned flags = ((x >> 3) & 1u) << 4 | ((x >> 2) & 1u) << 5 | ((x >> 1) & 1u) << 6 | (x & 1u) << 7;
      a[attr::kHeaderFlags] = static_cast<BYTE>((a[attr::kHeaderFlags] & 0x0F) | flags);
      a[attr::kSignature] = static_cast<BYTE>((x >> 13) & 0xFF);
    } else if (n.vector_type == VectorType::Alphanumeric) {
      a[attr::kSignature] = static_cast<BYTE>(x & 0x7F);
    }
  }
  if (!ps.second_vector_pending) ++n.next_word;
  --n.words_remaining;
  if (n.words_remaining > 0) {
    if (n.expect_header) {
      n.expect_header = false;
      n.expect_second = true;
    } else {
      n.expect_second = false;
    }
    return;
  }

  ps.words_active = false;
  if (n.vector_type != VectorType::ShortMessage) {
    if (!ChecksumPasses(n)) a[attr::kStatus] |= attr::kStatusDamaged;
    Put16(a + attr::kCharacters, Get16(a + attr::kCharacters) + CharacterCount(n, &x));
  } else if (n.is_long && (x & 0xFFFFF) != kAllSpaceWord) {
    Put16(a + attr::kCharacters, CharacterCount(n, &x));
  }
  if (n.more_fragments) {
    n.release_on_finish = false;
    ReleaseWord(n);
    MoveToTail(n, NodeList::Continuation);
    n.words_remaining = 0;
  } else {
    if (!n.sequence_error) a[attr::kStatus] |= attr::kStatusComplete;
    ReleaseWord(n);
    FinishMessage(n);
    Free(n);
  }
}

bool Decoder::ChecksumPasses(const BuildNode& n) {
  const unsigned s = n.checksum;
  bool passes = true;
  switch (n.vector_type) {
    case VectorType::Secure:
    case VectorType::Alphanumeric:
      passes = ((s + 1) & 0x3FF) == 0;
      break;
    case VectorType::Binary:
      passes = ((s + 1) & 0xFFF) == 0;
      break;
    case VectorType::StandardNumeric:
    case VectorType::SpecialNumeric:
    case VectorType::NumberedNumeric: {
      const auto t = static_cast<std::uint16_t>(s + ((s >> 6) & 3u));
      passes = (~t & 0x3Fu) == n.aux;
      break;
    }
    default:
      break;
  }
  if (!passes && n.slot != nullptr) m_store.OrIntoEarlierWord(*n.slot, n.vector_word, 1);
  return passes;
}

void Decoder::FinishMessage(BuildNode& n) {
  if (!n.message_exists || n.slot == nullptr) return;
  m_ready_id = n.slot->identifier;
  RaiseEvent(StackEventKind::MessageReady, reinterpret_cast<DWORD_PTR>(&m_ready_id));
  m_store.Release(*n.slot);
}

void Decoder::CreateAndFinishAtOnce(BuildNode& n) {
  if (!n.message_exists) CreateMessage(n, nullptr);
  BYTE* a = Attr(n);
  a[attr::kFlags] |= attr::kFlagFinishedAtOnce;
  n.closed = true;
  a[attr::kStatus] |= attr::kStatusComplete;
  n.release_on_finish = true;
  ReleaseWord(n);
  FinishMessage(n);
  Free(n);
}

void Decoder::ShortMessage(BuildNode& n, std::uint32_t& v) {
  CreateMessage(n, nullptr);
  PhaseState& ps = m_phases[n.phase];
  if (n.is_long) ps.skip_second_vector = true;
  BYTE* a = Attr(n);
  switch (v & 3u) {
    case 0: {
      Put16(a + attr::kWords, 1);
      SetBitsPerChar(a, 4);
      if (n.is_long) {
        ps.skip_second_vector = false;
        n.words_remaining = n.vector_word = 2;
        Put16(a + attr::kWords, 2);
      } else {
        n.words_remaining = 1;
      }
      unsigned characters = 3;
      if (((v >> 6) & 0xFF) == 0xCC) {
        characters = 1;
      } else if (((v >> 10) & 0xF) == 0xC) {
        characters = 2;
      }
      Put16(a + attr::kCharacters, characters);
      v &= ~3u;
      StoreWord(n, v);
      break;
    }
    case 1:
      a[attr::kHeaderFlags] = static_cast<BYTE>((a[attr::kHeaderFlags] & ~7u) | ((v >> 2) & 7u));
      CreateAndFinishAtOnce(n);
      break;
    case 2:
      if ((v >> 11) & 1u) a[attr::kHeaderFlags] |= 0x80;
      Put16(a + attr::kNumber, (Get16(a + attr::kNumber) & ~unsigned{attr::kMessageNumberMask}) | ((v >> 5) & attr::kMessageNumberMask));
      a[attr::kHeaderFlags] = static_cast<BYTE>((a[attr::kHeaderFlags] & ~7u) | ((v >> 2) & 7u));
      CreateAndFinishAtOnce(n);
      break;
    default:
      break;  // subtype 3: finished by the next flush
  }
}

void Decoder::Flush(int phase) {
  m_phases[phase].words_active = false;
  for (BuildNode* n = Head(Active(phase)); n != nullptr;) {
    BuildNode* successor = Next(*n);
    if (n->message_exists) {
      BYTE* a = Attr(*n);
      Put16(a + attr::kCharacters, Get16(a + attr::kCharacters) + CharacterCount(*n, nullptr));
      a[attr::kStatus] |= attr::kStatusDamaged | attr::kStatusIncomplete;
      FinishMessage(*n);
    } else {
      RaiseRuntimeEvent(CVFS_RT_FLUSHED_EMPTY);
    }
    ReleaseWord(*n);
    Free(*n);
    n = successor;
  }
}

void Decoder::AgeContinuations() {
  for (BuildNode* n = Head(NodeList::Continuation); n != nullptr;) {
    BuildNode* successor = Next(*n);
    ++n->words_remaining;
    if (n->words_remaining > kFramesBeforeTimeout) {
      Attr(*n)[attr::kStatus] |= attr::kStatusDamaged | attr::kStatusTimedOut;
      n->release_on_finish = true;
      n->first_fragment = true;
      ReleaseWord(*n);
      FinishMessage(*n);
      Free(*n);
    }
    n = successor;
  }
}

void Decoder::WalkTemporaryAssignments() {
  for (BuildNode* n = Head(NodeList::TempAssign); n != nullptr;) {
    BuildNode* successor = Next(*n);
    // Bit 7 spares an assignment one walk: 0x85 becomes 5 now and expires on a later walk when
    // m_frame is 5.
    if ((n->aux & 0x80) != 0) {
      n->aux = static_cast<std::uint8_t>(n->aux & 0x7F);
    } else if (n->aux == m_frame) {
      ExpireAssignment(*n);
    }
    n = successor;
  }
}

void Decoder::ExpireAssignment(BuildNode& n) {
  CreateMessage(n, nullptr);
  Attr(n)[attr::kStatus] |= attr::kStatusDamaged | attr::kStatusExpired;
  ReleaseWord(n);
  FinishMessage(n);
  Free(n);
}

void Decoder::ReleaseWord(BuildNode& n) {
  DWORD w = 0x03000000;
  if (!n.closed && (n.vector_type == VectorType::Secure || n.vector_type == VectorType::Alphanumeric || n.vector_type == VectorType::Binary)) {
    w |= 1u << 23;
    if (!n.first_fragment) RaiseEvent(StackEventKind::ControlWord, w);
  }
  if (n.release_on_finish) {
    if (n.temporary) w |= 1u << n.temp_address;
    RaiseEvent(StackEventKind::ControlWord, w);
  }
}

}  // namespace pagestack

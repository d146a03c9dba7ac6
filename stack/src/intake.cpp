// Packet intake: dispatch by identifier, addresses, vectors, status, block information, part identification.
#include <array>

#include "decoder.h"

namespace pagestack {
namespace {

// Sorts packets by their top byte and turns addresses and vectors into build nodes that message
// assembly then fills. Within a phase, the first address of a run flushes the old nodes, each
// accepted address puts a node at the tail of the active list, and the first vector closes the
// run. Word packets are then spent on vectors, in address order, before any counts as message
// data. Status words carry the frame number and trigger the ageing and flushing of nodes.
enum class Kind : std::uint8_t { Ignore, BlockInfo, Address, Word, Status, PartId };

// Value-initialisation fills the table with Ignore, the zero enumerator, so 0x58 to 0x7E and 0x80
// to 0xFE are dropped without a case of their own.
constexpr std::array<Kind, 256> MakeKindTable() {
  std::array<Kind, 256> t{};
  t[0x00] = Kind::BlockInfo;
  t[0x01] = Kind::Address;
  for (int id = 0x02; id <= 0x57; ++id) t[id] = Kind::Word;
  t[0x7F] = Kind::Status;
  t[0xFF] = Kind::PartId;
  return t;
}
constexpr std::array<Kind, 256> kKindTable = MakeKindTable();

constexpr std::uint8_t kLastVectorWord = 87;

}  // namespace

void Decoder::DispatchPacket(std::uint32_t& word) {
  const auto id = static_cast<std::uint8_t>(word >> 24);
  const int phase = static_cast<int>((word >> 21) & 3u);
  if (id != 0xFF) m_part_id_seen = false;
  switch (kKindTable[id]) {
    case Kind::Word: WordPacket(word, phase); break;
    case Kind::Address: Address(word, phase); break;
    case Kind::Status: Status(word); break;
    case Kind::BlockInfo: BlockInfo(word); break;
    case Kind::PartId: PartIdentification(); break;
    case Kind::Ignore: break;
  }
}

void Decoder::WordPacket(std::uint32_t& word, int phase) {
  PhaseState& ps = m_phases[phase];
  // Tested before the vector count, because the second word of a long address's vector comes
  // directly after the first, even when more vectors are due. It does not lower vectors_expected.
  if (ps.second_vector_pending) {
    if (!ps.skip_second_vector) SecondVectorWord(word, phase);
    ps.second_vector_pending = false;
    ps.skip_second_vector = false;
  } else if (ps.vectors_expected > 0) {
    --ps.vectors_expected;
    Vector(word, phase);
  } else {
    MessageWord(word, phase);
  }
}

BuildNode* Decoder::TakeTemporaryAssignment(std::uint8_t index) {
  for (BuildNode* n = Head(NodeList::TempAssign); n != nullptr; n = Next(*n)) {
    // Vector sets the top bit on a new assignment. The first search to reach it only clears the
    // bit and moves on, so a match needs a later search: aux 0x85 becomes 0x05, then matches in
    // frame 5. Index 0x83 stands for temp_address 3.
    if ((n->aux & 0x80) != 0) {
      n->aux = static_cast<std::uint8_t>(n->aux & 0x7F);
      continue;
    }
    if (n->aux == m_frame && static_cast<std::uint8_t>(n->temp_address + 0x80) == index) return n;
  }
  return nullptr;
}

void Decoder::Address(std::uint32_t word, int phase) {
  PhaseState& ps = m_phases[phase];
  if (!ps.run_open) {
    ps.run_open = true;
    ps.vectors_expected = 0;
    Flush(phase);
  }
  const bool no_vector = (word & 0x80) != 0;
  const auto vector_word = static_cast<std::uint8_t>(word & 0x7F);
  if (!no_vector) {
    // Counted before the range check: an address naming word 88 or above gets no node, but one
    // word packet is still taken as its vector.
    ++ps.vectors_expected;
    if (vector_word > kLastVectorWord) return;
  }
  const auto index = static_cast<std::uint8_t>(word >> 8);
  const bool temporary = index >= 0x80 && index <= 0x8F;
  BuildNode* n = nullptr;
  if (temporary) {
    n = TakeTemporaryAssignment(index);
    if (n != nullptr) {
      n->assignment_used = true;
      MoveToTail(*n, Active(phase));
    } else if (no_vector) {
      return;
    }
  }
  if (n == nullptr) {
    n = Head(NodeList::Free);
    if (n == nullptr) {
      RaiseRuntimeEvent(CVFS_RT_NO_BUILD_NODE);
      return;
    }
    // The links must survive the clearing. With next reset to -1, Unlink would leave the free list
    // empty and lose the remaining nodes.
    const std::int8_t prev = n->prev;
    const std::int8_t next = n->next;
    *n = BuildNode{};
    n->prev = prev;
    n->next = next;
    n->list = NodeList::Free;
    MoveToTail(*n, Active(phase));
  }
  n->expect_header = true;
  n->release_on_finish = true;
  n->first_fragment = true;
  n->phase = static_cast<std::uint8_t>(phase);
  n->vector_word = vector_word;
  n->address_flag = (word & (1u << 23)) != 0;
  n->is_long = (word & (1u << 20)) != 0;
  if (temporary) {
    n->temp_address = static_cast<std::uint8_t>(index - 0x80);
    n->temporary = true;
    if (n->is_long) {
      n->is_long = false;
      n->long_temporary = true;
    }
  } else {
    // A long address ignores the low bit, so 0x0B is stored as 0x0A.
    n->address_index = n->is_long ? static_cast<std::uint8_t>(index & 0xFE) : index;
  }
  if (no_vector) CreateAndFinishAtOnce(*n);
}

void Decoder::Vector(std::uint32_t& word, int phase) {
  PhaseState& ps = m_phases[phase];
  if (ps.run_open) {
    ps.run_open = false;
    ps.first_slot = Head(Active(phase));
  }
  BuildNode* np = ps.first_slot;
  // A frame that ended before all its vectors leaves the cursor on a flushed node.
  if (np == nullptr || np->list != Active(phase)) return;
  BuildNode& n = *np;
  const auto w = static_cast<std::uint8_t>(word >> 24);
  if (w != n.vector_word) {
    RaiseRuntimeEvent(CVFS_RT_VECTOR_MISMATCH);
    return;
  }
  ps.first_slot = Next(n);
  n.vector_type = static_cast<VectorType>((word >> 16) & 7u);
  if ((word & (1u << 23)) != 0) {
    n.closed = true;
    ReleaseWord(n);
    Free(n);
    RaiseRuntimeEvent(CVFS_RT_VECTOR_ERROR);
    return;
  }
  n.aux = 1;
  switch (n.vector_type) {
    case VectorType::Secure:
    case VectorType::Alphanumeric:
    case VectorType::Binary:
      n.next_word = static_cast<std::uint8_t>(word & 0x7F);
      n.words_remaining = n.vector_word = static_cast<std::uint8_t>((word >> 7) & 0x7F);
      break;
    case VectorType::StandardNumeric:
    case VectorType::SpecialNumeric:
    case VectorType::NumberedNumeric:
      n.next_word = static_cast<std::uint8_t>(word & 0x7F);
      n.words_remaining = n.vector_word = static_cast<std::uint8_t>(((word >> 7) & 7u) + 1);
      n.aux = static_cast<std::uint8_t>((word >> 10) & 0xF);
      break;
    case VectorType::ShortMessage:
      if (n.temporary && !n.assignment_used) {
        Free(n);
        return;
      }
      ShortMessage(n, word);
      break;
    case VectorType::ShortInstruction: {
      const unsigned instruction = word & 7u;
      if (instruction == 0) {
        n.aux = static_cast<std::uint8_t>(((word >> 3) & 0x7F) | 0x80);
        n.temporary = true;
        n.temp_address = static_cast<std::uint8_t>((word >> 10) & 0xF);
        for (BuildNode* t = Head(NodeList::TempAssign); t != nullptr; t = Next(*t)) {
          if ((t->aux & 0x7F) == (n.aux & 0x7F) && t->temp_address == n.temp_address) {
            ReleaseWord(*t);
            Free(*t);
            break;
          }
        }
        MoveToTail(n, NodeList::TempAssign);
      } else {
        if (instruction != 7) RaiseRuntimeEvent(CVFS_RT_BAD_INSTRUCTION);
        Free(n);
      }
      if (n.is_long) ps.skip_second_vector = true;
      break;
    }
  }
  if (n.is_long) {
    const bool skip_was_set = ps.skip_second_vector;
    ps.second_vector_pending = true;
    if (!skip_was_set) {
      n.second_vector_pending = true;
      ps.second_slot = &n;
    }
  }
}

void Decoder::Status(std::uint32_t word) {
  const bool frame_valid = (word & (1u << 23)) != 0;
  if (frame_valid) m_frame = static_cast<std::uint8_t>((word >> 16) & 0x7F);
  if ((word & 4u) != 0) {
    // Ageing runs before the frame number moves on. The number wraps from 127 to 0.
    AgeContinuations();
    WalkTemporaryAssignments();
    if (frame_valid) m_frame = static_cast<std::uint8_t>((m_frame + 1) & 0x7F);
    for (int phase = 0; phase < kPhaseCount; ++phase) Flush(phase);
  }
  const auto status = static_cast<std::uint16_t>(word & 0xFFFF);
  if (status != m_status.last_status) {
    const auto changed = static_cast<std::uint16_t>(status ^ m_status.last_status);
    m_status.last_status = status;
    // Changes outside the mask are stored but not reported: 0x0000 to 0x0002 stays silent, then
    // 0x0003 differs in bit 0 and is reported.
    if ((changed & kStatusReportMask) != 0) ReportStatus();
  }
}

void Decoder::BlockInfo(std::uint32_t word) {
  if ((word & (1u << 23)) != 0) return;
  const auto value = static_cast<std::uint16_t>(word & 0x3FFF);
  switch ((word >> 16) & 7u) {
    case 1:
      m_status.block_info[0] = value;
      ReportStatus();
      break;
    case 2:
      m_status.block_info[1] = value;
      ReportStatus();
      break;
    case 5:
      m_status.block_info[2] = value;
      ReportStatus();
      break;
    default:
      break;
  }
}

void Decoder::PartIdentification() {
  if (m_part_id_seen) {
    m_status.flags = static_cast<std::uint16_t>(m_status.flags | 1u);
    ReportStatus();
  }
  m_part_id_seen = true;
}

}  // namespace pagestack

// The decoder's state as bytes, for telling whether two decoders will give the same results.
#include <pagestack/message_attributes.h>

#include "decoder.h"
#include "store.h"

namespace pagestack {
namespace {

void Put8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
void Put16(std::string& out, unsigned v) {
  Put8(out, v);
  Put8(out, v >> 8);
}

// Identifiers count down from the next one to be handed out, so that a decoder that has
// created more messages in all reads the same; the free-slot mark stays as it is.
unsigned RelativeIdentifier(std::uint8_t next, std::uint8_t id) {
  return id == kFreeSlotId ? kFreeSlotId : (next + 255u - id) % 255u;
}

}  // namespace

void MessageStore::AppendSlotImage(std::string& out, const MessageSlot* slot) const {
  if (slot == nullptr) {
    Put8(out, 0);
    return;
  }
  Put8(out, 1);
  // Blocks as (message on the stored list, block of its chain), never as area indexes:
  // which free block a message got is invisible from outside.
  int message = 0;
  int chain_index = -1;
  for (int b = m_head; b >= 0; b = Link(b, kNextMessageField), ++message) {
    if (b != slot->first_block) continue;
    int i = 0;
    for (int c = b; c >= 0; c = Link(c, kNextBlockField), ++i) {
      if (c == slot->current_block) chain_index = i;
    }
    break;
  }
  Put16(out, static_cast<unsigned>(message));
  Put16(out, static_cast<unsigned>(chain_index + 1));
  Put16(out, slot->position);
  Put8(out, slot->offset);
  Put8(out, RelativeIdentifier(m_next_id, slot->identifier));
  Put8(out, slot->error ? 1 : 0);
}

void MessageStore::AppendImage(std::string& out) const {
  // Every stored message, newest first, with the whole of each block's data: a read may run
  // past what was written into the rest of the last block.
  for (int b = m_head; b >= 0; b = Link(b, kNextMessageField)) {
    Put8(out, 'm');
    Put8(out, RelativeIdentifier(m_next_id, m_blocks[b][kIdentifierOffset]));
    std::uint8_t a[CVFS_ATTRIBUTE_BYTES];
    std::memcpy(a, &m_blocks[b][kAttributeOffset], sizeof a);
    // Bytes 4 and 5 carry the sequence number's low ten bits above the message number.
    const unsigned field = a[attr::kNumber] | (a[attr::kNumber + 1] << 8);
    const unsigned relative = (m_sequence - (field >> attr::kSequenceShift)) & (0xFFFFu >> attr::kSequenceShift);
    const unsigned rewritten = (field & attr::kMessageNumberMask) | (relative << attr::kSequenceShift);
    a[attr::kNumber] = static_cast<std::uint8_t>(rewritten);
    a[attr::kNumber + 1] = static_cast<std::uint8_t>(rewritten >> 8);
    out.append(reinterpret_cast<const char*>(a), sizeof a);
    out.append(reinterpret_cast<const char*>(&m_blocks[b][kFirstDataOffset]), kBlockSize - kFirstDataOffset);
    for (int c = Link(b, kNextBlockField); c >= 0; c = Link(c, kNextBlockField)) {
      out.append(reinterpret_cast<const char*>(&m_blocks[c][kNextDataOffset]), kBlockSize - kNextDataOffset);
      Put8(out, 'c');
    }
  }
  Put8(out, 'e');
  // Busy slots in table order: a new message takes the first free one.
  for (const MessageSlot& s : m_slots) AppendSlotImage(out, s.identifier == kFreeSlotId ? nullptr : &s);
  AppendSlotImage(out, m_cursor.identifier == kFreeSlotId ? nullptr : &m_cursor);
}

void Decoder::AppendStateImage(std::string& out) const {
  // Where each node stands: its list and place on it. A free node is named by its content,
  // as only a stale pointer can still reach it.
  std::uint8_t place[kNodeCount] = {};
  for (int l = 0; l < kListCount; ++l) {
    std::uint8_t at = 0;
    for (int i = m_heads[l]; i >= 0; i = m_nodes[i].next) place[i] = at++;
  }
  const auto put_node = [&](const BuildNode& n) {
    Put8(out, static_cast<unsigned>(n.list));
    m_store.AppendSlotImage(out, n.slot);
    Put16(out, n.checksum);
    for (unsigned v : {unsigned{n.message_number}, unsigned{n.last_fragment}, unsigned{n.phase},
                       static_cast<unsigned>(n.vector_type), unsigned{n.vector_word}, unsigned{n.next_word},
                       unsigned{n.words_remaining}, unsigned{n.address_index}, unsigned{n.temp_address},
                       unsigned{n.secure_subtype}, unsigned{n.aux}, unsigned{n.header_flags}}) {
      Put8(out, v);
    }
    unsigned flags = 0;
    int bit = 0;
    for (bool f : {n.address_flag, n.is_long, n.temporary, n.closed, n.continued, n.sequence_error,
                   n.second_vector_pending, n.long_temporary, n.assignment_used, n.expect_header, n.expect_second,
                   n.message_exists, n.more_fragments, n.release_on_finish, n.first_fragment}) {
      flags |= (f ? 1u : 0u) << bit++;
    }
    Put16(out, flags);
  };
  const auto put_ref = [&](const BuildNode* n) {
    if (n == nullptr) {
      Put8(out, 0xFF);
    } else if (n->list == NodeList::Free) {
      Put8(out, 0xFE);
      put_node(*n);
    } else {
      Put8(out, static_cast<unsigned>(n->list));
      Put8(out, place[IndexOf(*n)]);
    }
  };

  Put8(out, m_frame);
  Put8(out, m_part_id_seen ? 1 : 0);
  Put16(out, m_status.last_status);
  Put16(out, m_status.flags);
  Put8(out, m_status.runtime_code);
  Put8(out, m_reader.busy ? 1 : 0);
  for (const PhaseState& p : m_phases) {
    Put8(out, (p.run_open ? 1u : 0u) | (p.second_vector_pending ? 2u : 0u) | (p.skip_second_vector ? 4u : 0u) |
                  (p.words_active ? 8u : 0u));
    Put8(out, p.vectors_expected);
    put_ref(p.first_slot);
    put_ref(p.second_slot);
  }
  // The free list's order names only which node comes next, which nothing outside can see.
  for (int l = 0; l < kListCount; ++l) {
    if (static_cast<NodeList>(l) == NodeList::Free) continue;
    Put8(out, 'l');
    for (int i = m_heads[l]; i >= 0; i = m_nodes[i].next) put_node(m_nodes[i]);
  }
  Put8(out, 's');
  m_store.AppendImage(out);
}

}  // namespace pagestack

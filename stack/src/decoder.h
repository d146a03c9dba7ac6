// The process-wide decoder: build nodes, phase state, status record, message store and reader.
#pragma once

#include <pagestack/message_attributes.h>
#include <pagestack/pagestack.h>

#include <cstdint>
#include <string>

#include "store.h"

namespace pagestack {

inline constexpr int kNodeCount = 48;
inline constexpr int kPhaseCount = 4;

// The per-thread session record.
struct StackSession {
  StackCallback callback = nullptr;
  DWORD_PTR user_value = 0;
  DWORD in_callback = 0;
  DWORD pending_error = 0;
};

enum class NodeList : std::uint8_t { Free, ActiveA, ActiveB, ActiveC, ActiveD, Continuation, TempAssign };
inline constexpr int kListCount = 7;

// One address seen in a frame and the message being built for it.
struct BuildNode {
  // List links: kept when the node's fields are cleared.
  std::int8_t prev = -1;
  std::int8_t next = -1;
  NodeList list = NodeList::Free;

  MessageSlot* slot = nullptr;
  std::uint16_t checksum = 0;
  std::uint8_t message_number = 0;  // 6 bits
  std::uint8_t last_fragment = 0;   // 2 bits
  std::uint8_t phase = 0;
  VectorType vector_type = VectorType::Secure;
  std::uint8_t vector_word = 0;  // word number of the vector; after it, the length in words
  std::uint8_t next_word = 0;
  std::uint8_t words_remaining = 0;  // on the continuation list: frames waited
  std::uint8_t address_index = 0;
  std::uint8_t temp_address = 0;
  std::uint8_t secure_subtype = 0;
  std::uint8_t aux = 0;
  std::uint8_t header_flags = 0;  // two bits
  bool address_flag = false;
  bool is_long = false;
  bool temporary = false;
  bool closed = false;
  bool continued = false;
  bool sequence_error = false;
  bool second_vector_pending = false;
  bool long_temporary = false;
  bool assignment_used = false;
  bool expect_header = false;
  bool expect_second = false;
  bool message_exists = false;
  bool more_fragments = false;
  bool release_on_finish = false;
  bool first_fragment = false;
};

struct PhaseState {
  bool run_open = false;
  std::uint8_t vectors_expected = 0;
  // The vector cursor is the first active message slot once message words
  // flow, and the second-vector node the second: one field each, as the two
  // uses never overlap in time.
  BuildNode* first_slot = nullptr;
  BuildNode* second_slot = nullptr;
  bool second_vector_pending = false;
  bool skip_second_vector = false;
  bool words_active = false;
};

struct StatusRecord {
  std::uint16_t last_status = 0;
  std::uint16_t flags = 0;  // bit 0 part identification repeated, bit 1 runtime event pending
  std::uint16_t block_info[3] = {};  // functions 1, 2 and 5
  std::uint8_t runtime_code = 0;
};

struct CharacterReader {
  bool busy = false;
  VectorType vector_type = VectorType::Secure;
  std::uint8_t bits_per_char = 0;
  std::uint8_t secure_subtype = 0;
  std::uint16_t total = 0;
  std::uint16_t words_total = 0;
  std::uint32_t current = 0;
  int bits_left = 0;
  std::uint16_t delivered = 0;
  std::uint16_t words_read = 0;
  std::uint16_t headers_met = 0;
  bool numeric = false;
  bool fill_type = false;  // alphanumeric, or secure of subtype 0: fill characters may be dropped
  const char* table = nullptr;
  bool last_word = false;
  bool end = false;
};

// Marks of a stored word: fragment header, last word of a fragment; and the
// packet's uncorrectable-error flag.
inline constexpr std::uint32_t kHeaderBit = 1u << 21;
inline constexpr std::uint32_t kLastWordBit = 1u << 22;
inline constexpr std::uint32_t kErrorBit = 1u << 23;

// Status word bits whose change raises a status report.
inline constexpr std::uint16_t kStatusReportMask = 0xC0D5;
// The character that a numeric message's digit 10 shows.
inline constexpr std::uint8_t kNumericSpare = 0x20;

// Runs on the session's thread only; no locks. Raises events through the
// session record it is bound to. A fault (no store space, an error recorded
// during the callback) throws nothing: it is kept, every later event of the
// packet is left out, and the frame takes it with TakeFault and rebuilds.
class Decoder {
 public:
  // Empties every list, pool and counter (the decoder "built afresh").
  void Reset();
  void Bind(StackSession* session) { m_session = session; }
  StackSession* Session() const { return m_session; }

  // One packet (identifier 0x80 to 0xFE already refused by the caller). The
  // word is changed in place, as message assembly marks it.
  void ProcessPacket(std::uint32_t& word) {
    if (!MiddleWordPacket(word)) DispatchPacket(word);
  }
  // The packet's first fault code, or 0; cleared by taking it.
  DWORD TakeFault();

  // Message functions; each returns 0 or the export's failure code.
  DWORD GetAttributes(std::uint8_t id, BYTE* out);
  DWORD GetMessage(std::uint8_t id, BYTE* buffer, DWORD length, MessageReadInfo* info);
  DWORD DeleteMessage(std::uint8_t id);

  // For tests and the fuzzer: the store's consistency and the node pool's.
  const char* Check() const;
  const MessageStore& Store() const { return m_store; }

  // Everything of the decoder that later packets can see, as bytes (state_image.cpp): two
  // decoders whose images are equal give the same results from here on, apart from message
  // identifiers and sequence numbers, which the image holds relative to the next ones.
  void AppendStateImage(std::string& out) const;
  // How often the decoder was built, at start-up or by the fault rule.
  std::uint64_t Builds() const { return m_builds; }

 private:
  // Lists.
  BuildNode* Head(NodeList list) const { return m_heads[Index(list)] < 0 ? nullptr : &Node(m_heads[Index(list)]); }
  BuildNode* Next(const BuildNode& n) const { return n.next < 0 ? nullptr : &Node(n.next); }
  BuildNode& Node(int i) const { return const_cast<BuildNode&>(m_nodes[i]); }
  static int Index(NodeList list) { return static_cast<int>(list); }
  int IndexOf(const BuildNode& n) const { return static_cast<int>(&n - m_nodes); }
  void Unlink(BuildNode& n);
  void MoveToTail(BuildNode& n, NodeList list);
  void Free(BuildNode& n) { MoveToTail(n, NodeList::Free); }
  static NodeList Active(int phase) { return static_cast<NodeList>(1 + phase); }

  // Faults. The first one counts: the store's want of space comes first when
  // it is there, as no event (which could record another) is raised after it.
  bool Faulted() const { return m_fault != 0 || m_store.OutOfSpace(); }

  // Events.
  void RaiseEvent(StackEventKind kind, DWORD_PTR value);
  void RaiseRuntimeEvent(std::uint8_t code);
  void ReportStatus();

  // Intake. The ordinary middle word of a message, the packet that most of a
  // stream is, is stored inline by the caller's frame; every other packet
  // takes the general dispatch, out of line.
  bool MiddleWordPacket(std::uint32_t& word);
  [[gnu::noinline]] void DispatchPacket(std::uint32_t& word);
  void BlockInfo(std::uint32_t word);
  void Address(std::uint32_t word, int phase);
  void WordPacket(std::uint32_t& word, int phase);
  void Vector(std::uint32_t& word, int phase);
  void Status(std::uint32_t word);
  void PartIdentification();
  BuildNode* TakeTemporaryAssignment(std::uint8_t index);

  // Assembly.
  void MessageWord(std::uint32_t& word, int phase);
  [[gnu::noinline]] void FirstMessageWord(std::uint32_t& word, int phase);
  void SecondVectorWord(std::uint32_t& word, int phase);
  bool Continuation(BuildNode& n, std::uint32_t& header);
  void CreateMessage(BuildNode& n, std::uint32_t* header);
  [[gnu::noinline]] void StoreWord(BuildNode& n, std::uint32_t& word);
  bool StoreMiddleWord(BuildNode& n, std::uint32_t& word);
  void FinishMessage(BuildNode& n);
  void CreateAndFinishAtOnce(BuildNode& n);
  void ShortMessage(BuildNode& n, std::uint32_t& vector);
  void Flush(int phase);
  void AgeContinuations();
  void WalkTemporaryAssignments();
  void ExpireAssignment(BuildNode& n);
  void ReleaseWord(BuildNode& n);
  bool ChecksumPasses(const BuildNode& n);
  unsigned CharacterCount(BuildNode& n, const std::uint32_t* last);

  // Attribute bytes of the node's message; a scratch record when it has none
  // (or it was deleted under it), so that updates never touch a freed block.
  BYTE* Attr(const BuildNode& n) {
    if (n.message_exists && n.slot != nullptr && !n.slot->error) return m_store.Attributes(*n.slot);
    return m_scratch_attributes;
  }

  BuildNode m_nodes[kNodeCount];
  std::int8_t m_heads[kListCount] = {};
  std::int8_t m_tails[kListCount] = {};
  PhaseState m_phases[kPhaseCount];
  StatusRecord m_status;
  std::uint8_t m_frame = 0;
  bool m_part_id_seen = false;
  MessageStore m_store;
  CharacterReader m_reader;
  std::uint8_t m_ready_id = 0;  // the byte whose address MessageReady hands out
  BYTE m_scratch_attributes[CVFS_ATTRIBUTE_BYTES] = {};
  StackSession* m_session = nullptr;
  std::uint64_t m_builds = 0;
  DWORD m_fault = 0;
};

// The ordinary word in the middle of a message: no header, not the word after
// it, not the last, without the error flag, in the current block of a message
// that is still stored. Then StoreWord would only clear the two marks, add to
// the checksum, append the three bytes and count the word; done here without
// its general steps. False, changing nothing, for any other word.
inline bool Decoder::StoreMiddleWord(BuildNode& n, std::uint32_t& x) {
  if (!n.message_exists || n.expect_header || n.expect_second || n.words_remaining <= 1 || (x & kErrorBit) != 0) {
    return false;
  }
  if (n.slot == nullptr) return false;
  MessageSlot& slot = *n.slot;
  if (slot.error || slot.offset + 3 > kBlockSize) return false;
  x &= ~(kHeaderBit | kLastWordBit);
  n.checksum = static_cast<std::uint16_t>(n.checksum + ((x >> 16) & 0x1F) + ((x >> 8) & 0xFF) + (x & 0xFF));
  const BYTE bytes[3] = {static_cast<BYTE>(x), static_cast<BYTE>(x >> 8), static_cast<BYTE>(x >> 16)};
  m_store.Write(slot, bytes, 3);
  if (!m_phases[n.phase].second_vector_pending) ++n.next_word;
  --n.words_remaining;
  return true;
}

// A message word of a phase whose message is taking words, with a single
// taker, stored as its ordinary middle word. False, changing nothing, for any
// other packet: the general dispatch then does all of it.
inline bool Decoder::MiddleWordPacket(std::uint32_t& word) {
  const auto id = static_cast<std::uint8_t>(word >> 24);
  if (id < 0x02 || id > 0x57) return false;
  const int phase = static_cast<int>((word >> 21) & 3u);
  const PhaseState& ps = m_phases[phase];
  if (!ps.words_active || ps.second_vector_pending || ps.vectors_expected != 0) return false;
  BuildNode* first = ps.first_slot;
  if (first == nullptr || first->list != Active(phase)) return false;
  if (ps.second_slot != nullptr && ps.second_slot->list == Active(phase)) return false;
  if (!StoreMiddleWord(*first, word)) return false;
  m_part_id_seen = false;
  return true;
}

// Bit field of a stored word: `count` bits at position `h` (21 = bit 0),
// lowest bit first, cut at bit 20; min(count, h) bits are taken.
inline unsigned BitField(std::uint32_t x, int h, int count) {
  const int taken = count < h ? count : h;
  if (taken <= 0) return 0;
  return (x >> (21 - h)) & ((1u << taken) - 1u);
}

}  // namespace pagestack

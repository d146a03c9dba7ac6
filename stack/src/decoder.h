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

// Status word bits whose change raises a status report.
inline constexpr std::uint16_t kStatusReportMask = 0xC0D5;
// The character that a numeric message's digit 10 shows.
inline constexpr std::uint8_t kNumericSpare = 0x20;

// Runs on the session's thread only; no locks. Raises events through the
// session record it is bound to; any handler may throw StackFault.
class Decoder {
 public:
  // Empties every list, pool and counter (the decoder "built afresh").
  void Reset();
  void Bind(StackSession* session) { m_session = session; }
  StackSession* Session() const { return m_session; }

  // One packet (identifier 0x80 to 0xFE already refused by the caller). The
  // word is changed in place, as message assembly marks it.
  void ProcessPacket(std::uint32_t& word);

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

  // Events.
  void RaiseEvent(StackEventKind kind, DWORD_PTR value);
  void RaiseRuntimeEvent(std::uint8_t code);
  void ReportStatus();

  // Intake.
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
  void StoreWord(BuildNode& n, std::uint32_t& word);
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
};

// Bit field of a stored word: `count` bits at position `h` (21 = bit 0),
// lowest bit first, cut at bit 20; min(count, h) bits are taken.
inline unsigned BitField(std::uint32_t x, int h, int count) {
  const int taken = count < h ? count : h;
  if (taken <= 0) return 0;
  return (x >> (21 - h)) & ((1u << taken) - 1u);
}

}  // namespace pagestack

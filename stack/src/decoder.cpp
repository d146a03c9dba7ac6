// Decoder state: building afresh, the node lists, the event path and status reporting.
#include "decoder.h"

namespace pagestack {

void Decoder::Reset() {
  StackSession* session = m_session;
  for (int i = 0; i < kNodeCount; ++i) {
    m_nodes[i] = BuildNode{};
    m_nodes[i].prev = static_cast<std::int8_t>(i - 1);
    m_nodes[i].next = static_cast<std::int8_t>(i + 1 < kNodeCount ? i + 1 : -1);
    m_nodes[i].list = NodeList::Free;
  }
  for (int l = 0; l < kListCount; ++l) m_heads[l] = m_tails[l] = -1;
  m_heads[Index(NodeList::Free)] = 0;
  m_tails[Index(NodeList::Free)] = kNodeCount - 1;
  for (PhaseState& p : m_phases) p = PhaseState{};
  m_status = StatusRecord{};
  m_frame = 0;
  m_part_id_seen = false;
  m_store.Reset();
  m_reader = CharacterReader{};
  m_ready_id = 0;
  m_fault = 0;
  m_session = session;
  ++m_builds;
}

// Picks the head or tail to fix from n.list, so that field must still name the old list here.
void Decoder::Unlink(BuildNode& n) {
  const int l = Index(n.list);
  if (n.prev >= 0) {
    m_nodes[n.prev].next = n.next;
  } else {
    m_heads[l] = n.next;
  }
  if (n.next >= 0) {
    m_nodes[n.next].prev = n.prev;
  } else {
    m_tails[l] = n.prev;
  }
  n.prev = n.next = -1;
}

void Decoder::MoveToTail(BuildNode& n, NodeList list) {
  Unlink(n);
  const int l = Index(list);
  const auto self = static_cast<std::int8_t>(IndexOf(n));
  n.list = list;
  n.prev = m_tails[l];
  n.next = -1;
  if (m_tails[l] >= 0) {
    m_nodes[m_tails[l]].next = self;
  } else {
    m_heads[l] = self;
  }
  m_tails[l] = self;
}

void Decoder::RaiseEvent(StackEventKind kind, DWORD_PTR value) {
  // A packet that has met a fault raises nothing more: the rest of it runs on
  // a decoder that its frame rebuilds.
  if (Faulted()) return;
  StackSession& s = *m_session;
  s.pending_error = 0;
  s.in_callback = 1;
  try {
    if (s.callback != nullptr) s.callback(s.user_value, static_cast<DWORD>(kind), value, 0);
  } catch (...) {
    s.pending_error = CVFS_ERR_CALLBACK_EXCEPTION;
  }
  s.in_callback = 0;
  const DWORD code = s.pending_error;
  s.pending_error = 0;
  if (code != 0) m_fault = code;
}

void Decoder::ReportStatus() {
  if ((m_status.flags & 2) != 0) {
    const DWORD value = CVFS_ERR_RUNTIME_BASE + m_status.runtime_code;
    m_status.flags = static_cast<std::uint16_t>(m_status.flags & ~2u);
    m_status.runtime_code = 0;
    RaiseEvent(StackEventKind::RuntimeEvent, value);
  } else {
    const DWORD value = (static_cast<DWORD>(m_status.flags) << 16) | m_status.last_status;
    m_status.flags = 0;
    m_status.last_status = 0;
    RaiseEvent(StackEventKind::StatusReport, value);
  }
}

void Decoder::RaiseRuntimeEvent(std::uint8_t code) {
  m_status.runtime_code = code;
  m_status.flags = static_cast<std::uint16_t>(m_status.flags | 2u);
  ReportStatus();
  if ((code & 0x80) != 0 && !Faulted()) m_fault = CVFS_ERR_FATAL_BASE + code;
}

DWORD Decoder::TakeFault() {
  DWORD code = m_fault;
  if (code == 0 && m_store.OutOfSpace()) code = CVFS_ERR_BUILD_SPACE;
  m_fault = 0;
  return code;
}

const char* Decoder::Check() const {
  if (const char* why = m_store.Check()) return why;
  int seen = 0;
  for (int l = 0; l < kListCount; ++l) {
    int prev = -1;
    for (int i = m_heads[l]; i >= 0; i = m_nodes[i].next) {
      // Stops at the 49th step, so a looped list cannot hang the check.
      if (++seen > kNodeCount) return "node lists loop";
      if (m_nodes[i].prev != prev) return "node list back link broken";
      if (Index(m_nodes[i].list) != l) return "node on a list it does not name";
      prev = i;
    }
    if (m_tails[l] != prev) return "node list tail wrong";
  }
  if (seen != kNodeCount) return "build node lost";
  return nullptr;
}

}  // namespace pagestack

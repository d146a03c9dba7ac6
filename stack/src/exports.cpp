// The stack's exports: library load, per-thread sessions, the common call frame and the fault rule.
#include <pagestack/pagestack.h>
#include <winplat/base.h>
#include <winplat/last_error_slot.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "decoder.h"
#include "exports.h"

namespace pagestack {
namespace {

// The process singleton: the thread-local index (every valid session handle
// equals it) and the decoder that all sessions share.
struct StackProcess {
  DWORD tls_index = TLS_OUT_OF_INDEXES;
  Decoder* decoder = nullptr;
};
constinit StackProcess g_process;

// The platform's thread-local slot is the record of each thread's session;
// this copy of it, set and cleared beside the slot by CVFSStartup and
// CVFSShutdown, spares the per-packet path a call into the platform. One
// pointer, so the initial-exec model fits even when the library is loaded late.
thread_local StackSession* t_session __attribute__((tls_model("initial-exec"))) = nullptr;

__attribute__((constructor)) void OnLibraryLoad() { g_process.tls_index = TlsAlloc(); }

__attribute__((destructor)) void OnLibraryUnload() {
  if (g_process.tls_index != TLS_OUT_OF_INDEXES) TlsFree(g_process.tls_index);
  g_process.tls_index = TLS_OUT_OF_INDEXES;
  delete g_process.decoder;
  g_process.decoder = nullptr;
}

// TlsGetValue clears the last error on success; the exports decide it themselves.
StackSession* ThreadSession() {
  const DWORD saved = GetLastError();
  auto* s = static_cast<StackSession*>(TlsGetValue(g_process.tls_index));
  SetLastError(saved);
  return s;
}

// Applied to a caught fault code. Inside the client's callback the code is
// kept for the enclosing CVFSProcessPacket; outside it the decoder is rebuilt
// in place (which cannot fail: its memory was allocated at start-up).
DWORD FaultRule(StackSession& s, DWORD code) {
  if (s.in_callback != 0) {
    s.pending_error = code;
    return code;
  }
  g_process.decoder->Reset();
  return code;
}

// The calling thread's session when `session` is its valid handle, else null.
StackSession* FrameSession(DWORD session) {
  if (session != g_process.tls_index) return nullptr;
  StackSession* s = t_session;
  const Decoder* decoder = g_process.decoder;
  // A session replaced by one started on another thread is no longer valid.
  if (s == nullptr || decoder == nullptr || decoder->Session() != s) return nullptr;
  return s;
}

// The operation, with anything it lets escape taken as a stack exception.
// The stack's own faults throw nothing (a thrown object is allocated); the
// packet step passes them to the fault rule itself.
template <typename Operation>
DWORD Guarded(StackSession& s, Operation&& operation) {
  try {
    return operation(*g_process.decoder, s);
  } catch (...) {
    return FaultRule(s, CVFS_ERR_STACK_EXCEPTION);
  }
}

// The common frame: session check, the operation, faults to the fault rule,
// the last error set on every call.
template <typename Operation>
BOOL RunFrame(DWORD session, Operation&& operation) {
  StackSession* s = FrameSession(session);
  const DWORD code = s == nullptr ? CVFS_ERR_SESSION : Guarded(*s, operation);
  winplat::StoreLastError(code);
  return code == 0 ? TRUE : FALSE;
}

// One packet of CVFSProcessPacket or of a batch.
DWORD ProcessOnePacket(Decoder& decoder, StackSession& s, BYTE* packet) {
  if (packet == nullptr) return CVFS_ERR_ILLEGAL_PACKET;
  std::uint32_t word = static_cast<std::uint32_t>(packet[0]) | (static_cast<std::uint32_t>(packet[1]) << 8) |
                       (static_cast<std::uint32_t>(packet[2]) << 16) | (static_cast<std::uint32_t>(packet[3]) << 24);
  const BYTE id = packet[3];
  if (id >= 0x80 && id <= 0xFE) return CVFS_ERR_ILLEGAL_PACKET;
  // A packet fed from inside the callback would walk lists that are being walked.
  if (s.in_callback != 0) return CVFS_ERR_STACK_EXCEPTION;
  decoder.ProcessPacket(word);
  // A faulted packet's bytes are left as they came.
  if (const DWORD fault = decoder.TakeFault(); fault != 0) return FaultRule(s, fault);
  packet[0] = static_cast<BYTE>(word);
  packet[1] = static_cast<BYTE>(word >> 8);
  packet[2] = static_cast<BYTE>(word >> 16);
  return 0;
}

}  // namespace

const Decoder* CurrentDecoder() { return g_process.decoder; }

}  // namespace pagestack

using pagestack::Decoder;
using pagestack::g_process;
using pagestack::RunFrame;
using pagestack::StackSession;
using pagestack::t_session;

PAGESTACK_EXPORT BOOL CVFSStartup(DWORD* session, StackCallback callback, DWORD_PTR user_value) {
  if (session == nullptr) {
    SetLastError(CVFS_ERR_SESSION);
    return FALSE;
  }
  *session = CVFS_INVALID_SESSION;
  if (pagestack::ThreadSession() != nullptr) {
    SetLastError(CVFS_ERR_ALREADY_STARTED);
    return FALSE;
  }
  // Built once and rebuilt in place afterwards, so that nothing is allocated
  // per packet or per fault, and a second session's start loses no memory.
  if (g_process.decoder == nullptr) {
    g_process.decoder = new (std::nothrow) Decoder;
    if (g_process.decoder == nullptr) {
      SetLastError(CVFS_ERR_INIT);
      return FALSE;
    }
  }
  g_process.decoder->Bind(nullptr);
  g_process.decoder->Reset();
  auto* s = new (std::nothrow) StackSession{};
  if (s == nullptr) {
    SetLastError(CVFS_ERR_NO_HEAP);
    return FALSE;
  }
  s->callback = callback;
  s->user_value = user_value;
  const DWORD saved = GetLastError();
  if (!TlsSetValue(g_process.tls_index, s)) {
    delete s;  // the platform's code stays as the reason
    return FALSE;
  }
  SetLastError(saved);
  t_session = s;
  g_process.decoder->Bind(s);
  *session = g_process.tls_index;
  return TRUE;
}

PAGESTACK_EXPORT BOOL CVFSShutdown(DWORD session) {
  if (session != g_process.tls_index) {
    SetLastError(CVFS_ERR_SESSION);
    return FALSE;
  }
  StackSession* s = pagestack::ThreadSession();
  if (s == nullptr) {
    SetLastError(CVFS_ERR_NOT_STARTED);
    return FALSE;
  }
  if (s->in_callback != 0) {
    // Releasing the decoder under the packet that called back would pull it away mid-use.
    SetLastError(CVFS_ERR_STACK_EXCEPTION);
    return FALSE;
  }
  const DWORD saved = GetLastError();
  TlsSetValue(g_process.tls_index, nullptr);
  SetLastError(saved);
  t_session = nullptr;
  if (g_process.decoder != nullptr && g_process.decoder->Session() == s) {
    delete g_process.decoder;
    g_process.decoder = nullptr;
  }
  delete s;
  return TRUE;
}

PAGESTACK_EXPORT BOOL CVFSProcessPacket(DWORD session, BYTE* packet) {
  return RunFrame(session, [packet](Decoder& decoder, StackSession& s) -> DWORD {
    return pagestack::ProcessOnePacket(decoder, s, packet);
  });
}

PAGESTACK_EXPORT BOOL CVFSProcessPackets(DWORD session, PacketBatch* batch) {
  if (batch == nullptr) {
    SetLastError(CVFS_ERR_ILLEGAL_PACKET);
    return FALSE;
  }
  // The callback may touch the caller's record: what the batch is stays as it came.
  BYTE* const packets = batch->packets;
  const DWORD count = batch->count;
  DWORD* const results = batch->results;
  StackSession* s = pagestack::FrameSession(session);
  DWORD failed = 0;
  DWORD last_failure = s == nullptr ? CVFS_ERR_SESSION : 0;
  for (DWORD i = 0; i < count; ++i) {
    batch->current = i;
    BYTE* packet = packets == nullptr ? nullptr : packets + 4 * static_cast<std::size_t>(i);
    const DWORD code =
        s == nullptr ? CVFS_ERR_SESSION
                     : pagestack::Guarded(*s, [packet](Decoder& decoder, StackSession& session_record) {
                         return pagestack::ProcessOnePacket(decoder, session_record, packet);
                       });
    if (results != nullptr) results[i] = code;
    if (code != 0) {
      ++failed;
      last_failure = code;
    }
  }
  batch->failed = s == nullptr ? count : failed;
  winplat::StoreLastError(last_failure);
  return last_failure == 0 ? TRUE : FALSE;
}

PAGESTACK_EXPORT BOOL CVFSGetMsgAttrib(DWORD session, const BYTE* message, BYTE* attributes, DWORD /*reserved*/) {
  return RunFrame(session, [=](Decoder& decoder, StackSession&) -> DWORD {
    if (message == nullptr) return CVFS_ERR_MESSAGE;
    return decoder.GetAttributes(*message, attributes);
  });
}

PAGESTACK_EXPORT BOOL CVFSGetMsg(DWORD session, const BYTE* message, BYTE* buffer, DWORD length,
                                 MessageReadInfo* info) {
  return RunFrame(session, [=](Decoder& decoder, StackSession&) -> DWORD {
    if (message == nullptr) return CVFS_ERR_MESSAGE;
    return decoder.GetMessage(*message, buffer, length, info);
  });
}

PAGESTACK_EXPORT BOOL CVFSDeleteMsg(DWORD session, const BYTE* message) {
  return RunFrame(session, [=](Decoder& decoder, StackSession&) -> DWORD {
    if (message == nullptr) return CVFS_ERR_MESSAGE;
    return decoder.DeleteMessage(*message);
  });
}

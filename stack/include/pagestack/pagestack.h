// Public interface of libpagestack.so: the paging protocol stack's seven C exports and its batch entry.
#pragma once

#include <winplat/types.h>

// Widths. The session handle, the event kinds and the packet word are 32-bit.
// Two values carry an address and are therefore pointer-sized on this 64-bit
// platform: the user value handed back to the callback (clients pass an object
// pointer) and the callback's event value (for MessageReady the address of the
// message handle byte). A message handle is passed as that address.
//
// Threads. One process-wide decoder without a lock: one session at a time per
// process, and every call of a session, including nested calls from the
// callback, comes from the thread that started it. The callback runs
// synchronously inside CVFSProcessPacket on that thread.
//
// Results. Every export but CVFSGetErrorString returns 1 on success and 0 on
// failure with the reason in the thread's last error (GetLastError). The
// packet and message functions set the last error on every call, to 0 on
// success; CVFSStartup and CVFSShutdown only when they fail.

extern "C" {

// Error codes (last-error values); CVFSGetErrorString gives their texts.
inline constexpr DWORD CVFS_ERR_NO_HEAP = 0x20000001;          // "Could not allocate heap space"
inline constexpr DWORD CVFS_ERR_ALREADY_STARTED = 0x20000002;  // "Library was already started"
inline constexpr DWORD CVFS_ERR_NOT_STARTED = 0x20000003;      // "Library has not been started"
inline constexpr DWORD CVFS_ERR_INIT = 0x20000004;             // "Could not initialize stack"
inline constexpr DWORD CVFS_ERR_SESSION = 0x20000005;          // "Invalid session handle"
inline constexpr DWORD CVFS_ERR_MESSAGE = 0x20000007;          // "Invalid message handle"
inline constexpr DWORD CVFS_ERR_BUFFER = 0x20000008;           // "Buffer too small for message"
inline constexpr DWORD CVFS_ERR_SIGNATURE = 0x20000009;        // "Message constructed but failed signature check"
inline constexpr DWORD CVFS_ERR_BUILD_FATAL = 0x2000000A;      // "Could not build message fatal error"
inline constexpr DWORD CVFS_ERR_BUILD_UNKNOWN = 0x2000000B;    // "Unknown message build error"
inline constexpr DWORD CVFS_ERR_UNRECOVERABLE = 0x2000000E;    // "Unrecoverable library error"
inline constexpr DWORD CVFS_ERR_BUILD_SPACE = 0x20000106;      // "Out of message build space"
inline constexpr DWORD CVFS_ERR_STACK_EXCEPTION = 0x20000108;  // "Stack exception"
inline constexpr DWORD CVFS_ERR_CALLBACK_EXCEPTION = 0x20000109;  // "Callback exception"
inline constexpr DWORD CVFS_ERR_ILLEGAL_PACKET = 0x2000010A;   // "Illegal packet value"
inline constexpr DWORD CVFS_ERR_FATAL_BASE = 0x20000200;       // + n: "Stack fatal error %lu"
inline constexpr DWORD CVFS_ERR_RUNTIME_BASE = 0x20000300;     // + n: "Runtime error %lu"

inline constexpr DWORD CVFS_INVALID_SESSION = 0xFFFFFFFFu;

// Runtime event codes (RuntimeEvent value = CVFS_ERR_RUNTIME_BASE + code).
inline constexpr DWORD CVFS_RT_NO_BUILD_NODE = 0x02;      // address with no free build node
inline constexpr DWORD CVFS_RT_NO_MESSAGE_SLOT = 0x03;    // all 34 message slots busy: message dropped
inline constexpr DWORD CVFS_RT_VECTOR_MISMATCH = 0x04;    // vector word number is not the announced one
inline constexpr DWORD CVFS_RT_BAD_INSTRUCTION = 0x05;    // short instruction other than 0 and 7
inline constexpr DWORD CVFS_RT_THIRD_SHARER = 0x06;       // a third address shares a message: it is dropped
inline constexpr DWORD CVFS_RT_NO_SECOND_VECTOR = 0x07;   // second vector word with no node awaiting it
inline constexpr DWORD CVFS_RT_VECTOR_ERROR = 0x40;       // vector with the error flag
inline constexpr DWORD CVFS_RT_NO_FIRST_FRAGMENT = 0x41;  // continuation without its first fragment
inline constexpr DWORD CVFS_RT_FLUSHED_EMPTY = 0x42;      // node flushed before its message existed

// Event kinds of the callback, passed as their DWORD values. Scoped, so that
// the names cannot meet a client's own.
enum class StackEventKind : DWORD {
  MessageReady = 1,  // value: address of the message handle byte, valid during the callback
  ControlWord = 2,   // value: a release word for the receiver (bits 24-31 = 3)
  StatusReport = 3,  // value: (stack status flags << 16) | last receiver status word
  RuntimeEvent = 4,  // value: CVFS_ERR_RUNTIME_BASE + event code
};

// Called with (user value, event kind, event value, reserved = 0); the result
// is ignored. From a MessageReady event the callback may call
// CVFSGetMsgAttrib, CVFSGetMsg and CVFSDeleteMsg; a nested CVFSProcessPacket
// or CVFSShutdown is refused with CVFS_ERR_STACK_EXCEPTION and changes nothing.
// An exception that escapes the callback makes the enclosing
// CVFSProcessPacket fail with CVFS_ERR_CALLBACK_EXCEPTION and rebuilds the
// decoder.
using StackCallback = DWORD (*)(DWORD_PTR user_value, DWORD kind, DWORD_PTR value, DWORD reserved);

// Caller-owned; CVFSGetMsg writes only fragment_starts (bytes 8 to 11).
struct MessageReadInfo {
  DWORD reserved0;
  DWORD reserved1;
  DWORD fragment_starts;  // fragment starts that the read passed
};

inline constexpr DWORD CVFS_ATTRIBUTE_BYTES = 14;

// Starts a session on the calling thread and builds the decoder afresh (every
// stored message of an earlier session is lost). *session receives the handle,
// or CVFS_INVALID_SESSION on failure: CVFS_ERR_ALREADY_STARTED (this thread has
// a session), CVFS_ERR_INIT, CVFS_ERR_NO_HEAP. All memory the stack uses is
// allocated here; nothing is allocated per packet or per fault. A session
// started on a second thread while one is active rebuilds the same decoder in
// place (the first session's messages are lost; no memory is lost); the first
// session's calls then fail with CVFS_ERR_SESSION, and its CVFSShutdown frees
// only its own record. The decoder's own rebuild after a fault reuses its
// memory and cannot fail, so CVFS_ERR_UNRECOVERABLE is never reported.
BOOL CVFSStartup(DWORD* session, StackCallback callback, DWORD_PTR user_value);

// Ends the calling thread's session and releases the decoder:
// CVFS_ERR_SESSION for a wrong handle, CVFS_ERR_NOT_STARTED without a session.
BOOL CVFSShutdown(DWORD session);

// Processes one packet: four bytes, the little-endian packet word (byte 3 is
// the identifier). The stack may change the bytes; pass a scratch copy.
// Identifiers 0x80 to 0xFE fail with CVFS_ERR_ILLEGAL_PACKET and change
// nothing. A fault (CVFS_ERR_BUILD_SPACE, CVFS_ERR_CALLBACK_EXCEPTION, a code
// recorded by a failed nested call) rebuilds the decoder: every stored and
// unfinished message is lost, identifiers restart at 0, the session survives.
// A call from a thread without a session, or with a null packet, fails with
// CVFS_ERR_SESSION and CVFS_ERR_ILLEGAL_PACKET respectively.
BOOL CVFSProcessPacket(DWORD session, BYTE* packet);

// Many packets in one call, for readers of packet logs: the same as calling
// CVFSProcessPacket for each packet in order (the same events, the same
// changes to the bytes, the same per-packet results, faults and rebuilds
// included), with the call's own cost paid once.
struct PacketBatch {
  BYTE* packets;   // `count` packets of four bytes back to back, as CVFSProcessPacket takes them
  DWORD count;
  DWORD* results;  // null, or `count` values: each packet's last error as CVFSProcessPacket leaves it
  DWORD current;   // written: the index of the packet being processed (the callback may read it)
  DWORD failed;    // written: how many packets failed
};

// Returns 1 when every packet succeeded (last error 0), else 0 with the last
// error set to the code of the last packet that failed. A null batch fails
// with CVFS_ERR_ILLEGAL_PACKET; a wrong session fails with CVFS_ERR_SESSION
// (every packet so marked, and even when `count` is 0); a null `packets`
// fails each of its `count` packets with CVFS_ERR_ILLEGAL_PACKET. From inside
// the callback each packet is refused as CVFSProcessPacket refuses it.
BOOL CVFSProcessPackets(DWORD session, PacketBatch* batch);

// The message functions read only the identifier byte at `message`; a null
// message fails with CVFS_ERR_MESSAGE.
//
// Copies the 14 attribute bytes into `attributes` (may be null);
// CVFS_ERR_MESSAGE if no message has that identifier. `reserved` is not read.
BOOL CVFSGetMsgAttrib(DWORD session, const BYTE* message, BYTE* attributes, DWORD reserved);

// Decodes up to min(length, characters) characters into `buffer`, one byte
// each. Failures: CVFS_ERR_MESSAGE; CVFS_ERR_BUFFER (length below the
// character total: the first `length` characters are still delivered; a null
// buffer counts as length 0); CVFS_ERR_SIGNATURE (all characters delivered);
// CVFS_ERR_BUILD_FATAL (stored words ended early: the undelivered places hold
// 0xFF). `info` may be null.
BOOL CVFSGetMsg(DWORD session, const BYTE* message, BYTE* buffer, DWORD length, MessageReadInfo* info);

// Deletes the message; its blocks are free at once. CVFS_ERR_MESSAGE if none.
BOOL CVFSDeleteMsg(DWORD session, const BYTE* message);

// Copies the text of `code` (at most size - 1 characters and a NUL) and
// returns the length copied; size 0 writes nothing. Needs no session and never
// sets the last error.
DWORD CVFSGetErrorString(DWORD code, char* buffer, DWORD size);

}  // extern "C"

// Open points of the design, decided here:
// - Creating a message while all 34 message slots are busy (more than 34
//   messages being built at once) takes no block: the message is dropped,
//   runtime event CVFS_RT_NO_MESSAGE_SLOT is raised, and the address's node is
//   handled as one whose message never existed: its words are ignored, the
//   phase's other messages go on. Stored messages are kept.
// - A short message of subtype 3 has no character size; it is finished by the
//   next phase flush with 0 characters (the count never divides by a zero size).

// One stack session decoding a stretch of a packet log, keeping what it delivers for printing later.
#pragma once

#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <cstdint>
#include <string>
#include <cstdio>
#include <cstdlib>

#include "byte_arena.h"
#include "message_printer.h"

namespace pagedecode {

// What a run counted: the --count line and the parallel run's renumbering.
struct Totals {
  std::uint64_t records = 0;
  std::uint64_t messages = 0;
  std::uint64_t events = 0;         // status reports, runtime events and control words
  std::uint64_t packet_errors = 0;  // packets the stack refused
};

// End-of-frame status packets (frame number not valid, so it stays) that finish what a log
// left open: the first flushes every phase, the 33rd times out the last waiting continuation.
inline constexpr std::uint32_t kEndOfFramePacket = 0x7F000004;
inline constexpr int kEndOfFramesToTimeOut = 33;

// Reads the message of a MessageReady event as pagedecode prints it: its attributes, and its
// characters into `text` (room for 65536) for a buffer of exactly the character total. False
// when the attributes cannot be read; else `length` characters and the read's error (0 if none).
bool ReadMessage(DWORD session, const BYTE* handle, BYTE* attributes, BYTE* text, std::uint32_t& length,
                 DWORD& error);

// The decoder's position in the run-wide numbering: message identifiers (0 to 254) and the
// sequence counter of created messages (16 bits).
struct Numbering {
  std::uint8_t identifier = 0;
  std::uint16_t sequence = 0;
};

// Feeds `n` records, the first at `first` with index `first_record`, to the session: the one
// place where packets enter the stack. `current_record` follows the packet being processed;
// `on_refused` gets the record index, word and error code of each packet the stack refused.
template <typename Refused>
void FeedRecords(DWORD session, const BYTE* first, std::uint64_t first_record, std::uint64_t n,
                 std::uint64_t& current_record, Refused&& on_refused);

// The decoder of one process (the stack allows one session per process). Messages, events and
// refused packets are kept as raw records, so that they can be printed once the run-wide numbers
// before them are known.
class ChunkDecoder {
 public:
  // `keep`: keep records for printing (else only count); `events`: keep events and refusals too.
  ChunkDecoder(bool keep, bool events) : m_keep(keep), m_events(events) {}
  ~ChunkDecoder();
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  bool Start();
  // Decodes records [from, to) of the log and throws away what they deliver.
  void WarmUp(const BYTE* records, std::uint64_t from, std::uint64_t to);
  // From here on the results count and are kept.
  void Mark() { m_counting = true; }
  void Decode(const BYTE* records, std::uint64_t from, std::uint64_t to);
  // The end-of-log packets that finish what is still being assembled after record `records`.
  void FlushEnd(std::uint64_t records);

  std::string Image() const;
  Numbering Numbers() const;
  // How often the decoder was built; a rebuild restarts its numbering at 0.
  std::uint64_t Builds() const;
  const Totals& Counted() const { return m_totals; }
  std::size_t Kept() const { return m_kept.Size(); }

  // Prints the records kept from byte `from` of the kept records on, the first message with
  // index `first_index`. Messages made while the decoder was in build `build` get `shift`
  // added to their identifier and sequence number; those of later builds are numbered as the
  // run is, as a rebuild restarts both.
  void Print(MessagePrinter& printer, std::size_t from, std::uint64_t first_index, Numbering shift,
             std::uint64_t build) const;

 private:
  static DWORD OnEvent(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD reserved);
  void Run(const BYTE* records, std::uint64_t from, std::uint64_t to);
  // Out of memory ends the decoding process (whose parent then reports the run failed): an
  // exception would pass through the stack as the callback's fault and change its results.
  void Append(const void* bytes, std::size_t n) {
    if (!m_kept.Append(bytes, n)) {
      std::fputs("pagedecode: out of memory\n", stderr);
      std::_Exit(5);
    }
  }

  bool m_keep;
  bool m_events;
  bool m_counting = false;  // after Mark
  bool m_flushing = false;
  DWORD m_session = CVFS_INVALID_SESSION;
  std::uint64_t m_record = 0;
  Totals m_totals;
  ByteArena m_kept;
  BYTE m_text[65536];
};

template <typename Refused>
void FeedRecords(DWORD session, const BYTE* first, std::uint64_t first_record, std::uint64_t n,
                 std::uint64_t& current_record, Refused&& on_refused) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const BYTE* record = first + 4 * i;
    BYTE packet[4] = {record[3], record[2], record[1], record[0]};
    current_record = first_record + i;
    if (!CVFSProcessPacket(session, packet)) {
      on_refused(first_record + i,
                 (std::uint32_t{record[0]} << 24) | (std::uint32_t{record[1]} << 16) |
                     (std::uint32_t{record[2]} << 8) | record[3],
                 GetLastError());
    }
  }
}

}  // namespace pagedecode

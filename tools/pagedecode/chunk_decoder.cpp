// A stack session over a stretch of a log: warm-up, kept results, state image and printing.
#include "chunk_decoder.h"

#include <pagestack/message_attributes.h>

#include <cstring>

#include "decoder.h"
#include "exports.h"

namespace pagedecode {
namespace {

enum class Kind : char { Message = 'M', Event = 'E', PacketError = 'P' };

// The fixed part of a kept message; its text follows.
struct KeptMessage {
  std::uint64_t record;
  DWORD error;
  std::uint32_t length;
  BYTE id;
  BYTE attributes[CVFS_ATTRIBUTE_BYTES];
  std::uint64_t build;  // the decoder's build when the message was made
  bool cut;
};

struct KeptValue {
  std::uint64_t record;
  DWORD a;
  DWORD b;
};

}  // namespace

bool ReadMessage(DWORD session, const BYTE* handle, BYTE* attributes, BYTE* text, std::uint32_t& length,
                 DWORD& error) {
  if (!CVFSGetMsgAttrib(session, handle, attributes, 0)) return false;
  length = pagestack::MessageAttributes(attributes).Characters();
  error = 0;
  if (!CVFSGetMsg(session, handle, text, length, nullptr)) {
    error = GetLastError();
    // Only a read that never opened leaves the buffer as it was.
    if (error == CVFS_ERR_MESSAGE) std::memset(text, 0, length);
  }
  return true;
}

ChunkDecoder::~ChunkDecoder() {
  if (m_session != CVFS_INVALID_SESSION) CVFSShutdown(m_session);
}

bool ChunkDecoder::Start() { return CVFSStartup(&m_session, &OnEvent, reinterpret_cast<DWORD_PTR>(this)) != FALSE; }

DWORD ChunkDecoder::OnEvent(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  ChunkDecoder& d = *reinterpret_cast<ChunkDecoder*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) {
    if (!d.m_counting || d.m_flushing) return 0;
    ++d.m_totals.events;
    if (d.m_keep && d.m_events) {
      const Kind k = Kind::Event;
      const KeptValue v{d.m_record, kind, static_cast<DWORD>(value)};
      d.Append(&k, 1);
      d.Append(&v, sizeof v);
    }
    return 0;
  }
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  KeptMessage m{};
  if (!ReadMessage(d.m_session, handle, m.attributes, d.m_text, m.length, m.error)) return 0;
  if (d.m_counting) {
    ++d.m_totals.messages;
    if (d.m_keep) {
      m.record = d.m_record;
      m.id = *handle;
      m.cut = d.m_flushing;
      m.build = d.Builds();
      const Kind k = Kind::Message;
      d.Append(&k, 1);
      d.Append(&m, sizeof m);
      d.Append(d.m_text, m.length);
    }
  }
  CVFSDeleteMsg(d.m_session, handle);
  return 0;
}

void ChunkDecoder::Run(const BYTE* records, std::uint64_t from, std::uint64_t to) {
  FeedRecords(m_session, records + 4 * from, from, to - from, m_record, [this](std::uint64_t record, std::uint32_t word, DWORD code) {
    if (!m_counting) return;
    ++m_totals.packet_errors;
    if (m_keep && m_events) {
      const Kind k = Kind::PacketError;
      const KeptValue v{record, word, code};
      Append(&k, 1);
      Append(&v, sizeof v);
    }
  });
}

void ChunkDecoder::WarmUp(const BYTE* records, std::uint64_t from, std::uint64_t to) { Run(records, from, to); }

void ChunkDecoder::Decode(const BYTE* records, std::uint64_t from, std::uint64_t to) {
  Run(records, from, to);
  m_totals.records += to - from;
}

void ChunkDecoder::FlushEnd(std::uint64_t records) {
  m_flushing = true;
  m_record = records;
  for (int i = 0; i < kEndOfFramesToTimeOut; ++i) {
    BYTE packet[4];
    std::memcpy(packet, &kEndOfFramePacket, 4);
    CVFSProcessPacket(m_session, packet);
  }
  m_flushing = false;
}

std::string ChunkDecoder::Image() const {
  std::string image;
  pagestack::CurrentDecoder()->AppendStateImage(image);
  return image;
}

Numbering ChunkDecoder::Numbers() const {
  const pagestack::MessageStore& store = pagestack::CurrentDecoder()->Store();
  return Numbering{store.NextIdentifier(), store.Sequence()};
}

std::uint64_t ChunkDecoder::Builds() const { return pagestack::CurrentDecoder()->Builds(); }

void ChunkDecoder::Print(MessagePrinter& printer, std::size_t from, std::uint64_t first_index, Numbering shift,
                         std::uint64_t build) const {
  namespace attr = pagestack::attr;
  printer.SetIndex(first_index);
  const char* p = m_kept.Data() + from;
  const char* const end = m_kept.Data() + m_kept.Size();
  while (p < end) {
    const auto kind = static_cast<Kind>(*p++);
    if (kind == Kind::Message) {
      KeptMessage m;
      std::memcpy(&m, p, sizeof m);
      p += sizeof m;
      if (m.build == build) {
        m.id = static_cast<BYTE>((m.id + shift.identifier) % 255u);
        const unsigned field = m.attributes[attr::kNumber] | (m.attributes[attr::kNumber + 1] << 8);
        const unsigned moved = (field + (static_cast<unsigned>(shift.sequence) << attr::kSequenceShift)) & 0xFFFFu;
        m.attributes[attr::kNumber] = static_cast<BYTE>(moved);
        m.attributes[attr::kNumber + 1] = static_cast<BYTE>(moved >> 8);
      }
      printer.SetRecord(m.record);
      printer.SetCutByEnd(m.cut);
      printer.Message(m.id, m.attributes, reinterpret_cast<const BYTE*>(p), m.length, m.error);
      p += m.length;
    } else {
      KeptValue v;
      std::memcpy(&v, p, sizeof v);
      p += sizeof v;
      printer.SetRecord(v.record);
      printer.SetCutByEnd(false);
      if (kind == Kind::Event) {
        printer.Event(v.a, v.b);
      } else {
        printer.PacketError(v.a, v.b);
      }
    }
  }
  printer.SetCutByEnd(false);
}

}  // namespace pagedecode

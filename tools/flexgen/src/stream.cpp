// Stream: lays frames out as packet words (word numbers, vectors, status packets, continuations).
#include "flexgen/stream.h"

#include <string>
#include <utility>

#include "stream_item.h"

namespace flexgen {
namespace {

using Item = FrameBuilder::Item;

// A long address takes two words among the addresses and two among the vectors. Its second vector
// word carries the item's first message word, or second_word for the Fixed form, so the positions
// computed in LayOutPhase depend on this test throughout.
bool IsLong(const Address& a) { return a.kind == AddressKind::Long; }

}  // namespace

// A null frame marks a loose packet held in word; otherwise word is not used.
struct Stream::Entry {
  std::unique_ptr<FrameBuilder> frame;  // or a loose packet
  std::uint32_t word = 0;
};

// What lay-out carries from one entry to the next. Stream keeps one for the entries TakeCompleted
// has already handed out, and Words works on a copy of it.
struct Stream::Layout {
  std::uint64_t ordinal = 0;           // frames laid out so far
  std::uint8_t expected_frame = 0;     // the frame number the receiver side counts to next
  std::optional<std::uint8_t> last_number;
  // Keyed by ordinal, not by frame number, because frame numbers repeat after 128 frames.
  std::vector<std::pair<std::uint64_t, Item>> pending;  // continuation fragments by frame ordinal
};

namespace {

// Follows the frame number the way the receiver side does, for status packets given as such.
void TrackStatus(std::uint8_t& expected, std::uint32_t word) {
  // Words other than status packets leave the count alone. With the valid bit set, the number
  // comes from bits 16-22, and an end-of-frame status moves on by one: 5 gives 6 and 127 gives 0.
  // Without that bit the expected number stays as it was, even at an end of frame.
  if (IdOf(word) != kIdStatus) return;
  const bool valid = (word & kErrorBit) != 0;
  std::uint8_t n = valid ? static_cast<std::uint8_t>((word >> 16) & 0x7F) : expected;
  if ((word & kStatusEndOfFrame) && valid) n = static_cast<std::uint8_t>((n + 1) & 0x7F);
  expected = n;
}

struct Placed {
  const Item* item;
  std::vector<std::uint8_t> vector_words;  // per address
  std::uint8_t start = 0;                  // word number of the first word placed after the vectors
};

// Completes the vector with what is known only after placement, the start word and the length.
// LayOutPhase calls it after its check of the phase's end, so the word count fits the narrowing
// casts. Numeric keeps its check bits 10-13, RawWords has just bits 0-6 replaced, and an
// invalid_argument is rethrown with the item's place in front.
std::uint32_t VectorInfo(const Item& item, std::uint8_t start, const std::string& where) {
  try {
    switch (item.form) {
      case Item::Form::Lengthed:
        if (item.words.size() > 127) throw Error(where + ": " + std::to_string(item.words.size()) + " words do not fit in a vector (127)");
        return MessageVector(item.type, start, static_cast<std::uint8_t>(item.words.size()));
      case Item::Form::Numeric:
        return NumericVector(item.type, start, static_cast<std::uint8_t>(item.words.size()),
                             static_cast<std::uint8_t>((item.vector_info >> 10) & 0xF));
      case Item::Form::RawWords:
        return (item.vector_info & ~0x7Fu) | start;
      case Item::Form::Fixed:
      case Item::Form::AddressOnly:
        break;
    }
  } catch (const std::invalid_argument& e) {
    throw Error(where + ": " + e.what());
  }
  return item.vector_info;
}

// The words of one phase: address packets, vectors (with second vector words), message words.
void LayOutPhase(std::uint8_t frame, Phase phase, const std::vector<const Item*>& items,
                 std::vector<std::uint32_t>& out) {
  if (items.empty()) return;
  std::vector<Placed> placed;
  placed.reserve(items.size());
  // Positions are fixed in three passes, since vectors start after all addresses and messages
  // after all vectors. Example: a short address with 3 words, then a long one with 4. Addresses
  // fill words 1-3, the vectors are at 4 and at 5-6, the first message takes 7-9 and the second
  // 10-12, its first word having moved to word 6.
  unsigned pos = 1;  // word 0 is the block information word
  for (const Item* item : items) {
    for (const Address& a : item->addresses) pos += IsLong(a) ? 2 : 1;
  }
  unsigned vec = pos;
  for (const Item* item : items) {
    Placed p{item, {}, 0};
    if (item->form != Item::Form::AddressOnly) {
      for (const Address& a : item->addresses) {
        p.vector_words.push_back(static_cast<std::uint8_t>(vec));
        vec += IsLong(a) ? 2 : 1;
      }
    } else {
      // Without a vector the item must not advance vec, or the vectors after it would be numbered
      // one too high.
      p.vector_words.assign(item->addresses.size(), 0);
    }
    placed.push_back(std::move(p));
  }
  unsigned msg = vec;
  for (Placed& p : placed) {
    // Keeps the cast in range for an overfull phase; the check of last below then throws, so the
    // clamped start is not sent.
    p.start = static_cast<std::uint8_t>(msg > 127 ? 127 : msg);
    if (p.item->words.empty() || p.item->form == Item::Form::Fixed) continue;
    // The item's first address decides whether words[0] travels among the vectors and is left out
    // of the message area.
    const bool long_header = IsLong(p.item->addresses[0]);
    msg += static_cast<unsigned>(p.item->words.size()) - (long_header ? 1 : 0);
  }
  const unsigned last = msg - 1;
  if (last > kLastWordNumber) {
    throw Error("frame " + std::to_string(frame) + " phase " + PhaseLetter(phase) + ": the items need words up to " +
                std::to_string(last) + "; a phase ends at word 87");
  }
  for (const Placed& p : placed) {
    for (std::size_t i = 0; i < p.item->addresses.size(); ++i) {
      const Address& a = p.item->addresses[i];
      AddressPacketFields f;
      f.vector_word = p.vector_words[i];
      f.vector = p.item->form == Item::Form::AddressOnly ? VectorPresence::None : VectorPresence::Follows;
      f.index = a.index;
      f.length = IsLong(a) ? AddressLength::Long : AddressLength::Short;
      f.phase = phase;
      f.address_flag = a.flag;
      out.push_back(AddressPacket(f));
    }
  }
  const std::string where = "frame " + std::to_string(frame) + " phase " + PhaseLetter(phase);
  for (const Placed& p : placed) {
    if (p.item->form == Item::Form::AddressOnly) continue;
    const std::uint32_t info = VectorInfo(*p.item, p.start, where + ": " + p.item->label);
    for (std::size_t i = 0; i < p.item->addresses.size(); ++i) {
      // All addresses of an item get the same info and so point to the same message words, which
      // are sent once.
      out.push_back(WordPacket(p.vector_words[i], info, phase, p.item->vector_error));
      if (!IsLong(p.item->addresses[i])) continue;
      const auto second = static_cast<std::uint8_t>(p.vector_words[i] + 1);
      if (p.item->form == Item::Form::Fixed) {
        out.push_back(WordPacket(second, p.item->second_word, phase));
      } else {
        // Needs at least one word in the item, and word_errors as long as words.
        out.push_back(WordPacket(second, p.item->words[0], phase,
                                 p.item->word_errors[0] ? ErrorMark::Set : ErrorMark::Clear));
      }
    }
  }
  for (const Placed& p : placed) {
    const Item& item = *p.item;
    if (item.form == Item::Form::Fixed || item.form == Item::Form::AddressOnly) continue;
    const std::size_t first = IsLong(item.addresses[0]) ? 1 : 0;
    for (std::size_t i = first; i < item.words.size(); ++i) {
      // With a long address i begins at 1, so words[1] lands on p.start and no gap is left for the
      // moved word.
      out.push_back(WordPacket(static_cast<std::uint8_t>(p.start + (i - first)), item.words[i], phase,
                               item.word_errors[i] ? ErrorMark::Set : ErrorMark::Clear));
    }
  }
}

}  // namespace

Stream::Stream(StreamOptions options) : m_options(options), m_layout(std::make_unique<Layout>()) {}

// Defined here, where Entry and Layout are complete types, as their unique_ptr members need that
// for deletion.
Stream::~Stream() = default;

// The builder lives on the heap, so the reference stays good while m_entries grows. It ends when
// TakeCompleted erases the entry, which happens once a later frame has been added.
FrameBuilder& Stream::Frame(std::uint8_t number) {
  auto entry = std::make_unique<Entry>();
  entry->frame.reset(new FrameBuilder(this, number));
  FrameBuilder& frame = *entry->frame;
  m_entries.push_back(std::move(entry));
  ++m_frame_count;
  return frame;
}

Stream& Stream::Raw(std::uint32_t word) {
  auto entry = std::make_unique<Entry>();
  entry->word = word;
  m_entries.push_back(std::move(entry));
  return *this;
}

Stream& Stream::Status(std::uint16_t status, std::optional<std::uint8_t> frame) {
  if (frame && *frame > 127) throw Error("frame number " + std::to_string(*frame) + " is out of range (0..127)");
  return Raw(StatusPacket(status, frame));
}

// Changes the given layout and not the stream, which lets Words and TakeCompleted share it. A
// frame is sent as start status, RawStart packets, loose packets, the four phases, RawEnd packets
// and end status.
void Stream::LayOut(Layout& layout, const Entry& entry, std::vector<std::uint32_t>& out) const {
  if (!entry.frame) {
    out.push_back(entry.word);
    TrackStatus(layout.expected_frame, entry.word);
    return;
  }
  const FrameBuilder& frame = *entry.frame;
  const std::uint64_t ordinal = layout.ordinal++;
  std::vector<Item> due;
  for (auto it = layout.pending.begin(); it != layout.pending.end();) {
    if (it->first == ordinal) {
      due.push_back(std::move(it->second));
      it = layout.pending.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<const Item*> items;
  // Pointers are taken after due has stopped growing, since a reallocation would leave them
  // dangling. Continuations come before the frame's own items and so get the lower word numbers.
  for (const Item& item : due) items.push_back(&item);
  for (const Item& item : frame.m_items) {
    if (item.delay > 0) {
      Item later = item;
      later.delay = 0;
      // Copied, because the frame may be erased before the fragment is due. A delay of 3 in the
      // frame with ordinal 5 gives key 8.
      layout.pending.emplace_back(ordinal + item.delay, std::move(later));
    } else {
      items.push_back(&item);
    }
  }
  const std::uint16_t status = frame.m_end_status.value_or(kDefaultFrameStatus);
  // A frame that follows in sequence needs no start status. After the end status of frame 3 the
  // expected number is 4, so frame 4 starts without one and frame 7 gets one.
  if (m_options.frame_start == FrameStart::Auto && frame.m_number != layout.expected_frame) {
    out.push_back(StatusPacket(static_cast<std::uint16_t>(status & ~kStatusEndOfFrame), frame.m_number));
  }
  // Set before the RawEnd packets and the end status are tracked. If none of them closes the
  // frame, the number stays here and a next frame numbered one higher gets a start status.
  layout.expected_frame = frame.m_number;
  for (const Item* item : items) {
    if (item->kind == Item::Kind::RawStart) out.push_back(item->packet);
  }
  for (const Item* item : items) {
    if (item->kind == Item::Kind::Packet) out.push_back(item->packet);
  }
  for (int ph = 0; ph < 4; ++ph) {
    std::vector<const Item*> phase_items;
    for (const Item* item : items) {
      if (item->kind == Item::Kind::Message && item->phase == static_cast<Phase>(ph)) phase_items.push_back(item);
    }
    try {
      LayOutPhase(frame.m_number, static_cast<Phase>(ph), phase_items, out);
    } catch (const LayoutError&) {
      throw;
    } catch (const Error& e) {
      // Adds the ordinal, which tells apart frames that share a number.
      throw LayoutError(e.what(), ordinal);
    }
  }
  for (const Item* item : items) {
    if (item->kind == Item::Kind::RawEnd) {
      out.push_back(item->packet);
      TrackStatus(layout.expected_frame, item->packet);
    }
  }
  if (frame.m_end_status_sent) {
    const std::uint32_t word = StatusPacket(static_cast<std::uint16_t>(status | kStatusEndOfFrame), frame.m_number);
    out.push_back(word);
    TrackStatus(layout.expected_frame, word);
  }
  layout.last_number = frame.m_number;
}

std::vector<std::uint32_t> Stream::Words() {
  // Working on a copy leaves the stream as it was, so a second call gives the same words.
  Layout layout = *m_layout;
  std::vector<std::uint32_t> out;
  for (const auto& entry : m_entries) LayOut(layout, *entry, out);
  // Fragments due after the last frame get frames of their own, with the numbers running on. If
  // the last frame is 126 and a fragment is due 3 frames later, frames 127, 0 and 1 are added.
  while (!layout.pending.empty()) {
    const auto number = static_cast<std::uint8_t>(layout.last_number ? (*layout.last_number + 1) & 0x7F : 0);
    Entry implicit;
    implicit.frame.reset(new FrameBuilder(this, number));
    LayOut(layout, implicit, out);
  }
  return out;
}

// Appends to out and leaves the newest frame, with the loose packets after it, in the stream
// because the caller may still be filling it. Words handed out here do not come back from Words,
// which continues from m_layout.
void Stream::TakeCompleted(std::vector<std::uint32_t>& out) {
  std::size_t newest = m_entries.size();
  for (std::size_t i = m_entries.size(); i-- > 0;) {
    if (m_entries[i]->frame) {
      newest = i;
      break;
    }
  }
  if (newest == m_entries.size()) return;  // no frame yet: loose packets may still precede one
  for (std::size_t i = 0; i < newest; ++i) LayOut(*m_layout, *m_entries[i], out);
  m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(newest));
}

}  // namespace flexgen

// Builder of packet streams: frames of addresses, vectors and messages laid out as the receiver delivers them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flexgen/message.h"
#include "flexgen/packet.h"

namespace flexgen {

// Thrown by the builder for a message or frame that cannot be encoded (a field out of range, a
// frame phase with more than 88 words). The text names the frame, the phase and the item.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A frame that cannot be laid out; FrameOrdinal() counts the stream's frames from 0 in the order
// they were started (frames added for late continuation fragments count on after them).
class LayoutError : public Error {
 public:
  LayoutError(const std::string& what, std::uint64_t ordinal) : Error(what), m_ordinal(ordinal) {}
  std::uint64_t FrameOrdinal() const { return m_ordinal; }

 private:
  std::uint64_t m_ordinal;
};

enum class AddressKind : std::uint8_t { Short, Long, Temporary };

// A receiver address as the packet names it: its index in the receiver's address list, or a
// temporary address 0..15 (index 0x80 + t). The address flag is bit 23 of the address packet.
struct Address {
  std::uint8_t index = 0;
  AddressKind kind = AddressKind::Short;
  ErrorMark flag = ErrorMark::Clear;

  static Address Short(std::uint8_t index) { return {index, AddressKind::Short, ErrorMark::Clear}; }
  static Address Long(std::uint8_t index) { return {index, AddressKind::Long, ErrorMark::Clear}; }
  static Address Temporary(std::uint8_t temporary_address) {
    return {static_cast<std::uint8_t>(kTemporaryIndexBase + temporary_address), AddressKind::Temporary,
            ErrorMark::Clear};
  }
  Address WithFlag() const { return {index, kind, ErrorMark::Set}; }
};

// One bit to invert in a message word after its checksum was computed (word 0 = first word of the
// fragment, the header; bit 0..20).
struct BitFlip {
  unsigned word = 0;
  unsigned bit = 0;
};

// Options common to every message item. Word indices count the words of one fragment from its
// first word (0 = header, or the only word of a short message).
struct MessageOptions {
  Phase phase = Phase::A;
  std::uint8_t message_number = 0;       // secure, alphanumeric, binary, numbered numeric
  std::uint8_t header_flags = 0;         // alphanumeric header bits 19-20; numbered numeric bits 8-9
  std::uint8_t fragment_number = kFirstFragment;  // of the first fragment this item lays out
  MoreFragments more = MoreFragments::No;  // "more fragments follow" on the last fragment laid out
  unsigned max_fragment_words = 0;       // 0: one fragment; else the text is split into fragments of
                                         // at most this many words (alphanumeric, secure, binary)
  unsigned frame_gap = 1;                // continuation fragments go this many frames later (1..32)
  std::optional<std::uint8_t> signature; // replaces the computed signature
  std::vector<unsigned> error_words;     // words sent with the error flag (first fragment)
  std::vector<BitFlip> flips;            // data bits inverted after the checksum (first fragment)
  ErrorMark vector_error = ErrorMark::Clear;  // the vector word carries the error flag
  bool bad_checksum = false;             // the check value is off by one
};

// Where a raw word of a frame goes.
enum class At : std::uint8_t { FrameStart, FrameEnd };

class Stream;

// One frame under construction. Items of a phase are laid out in the order they were added:
// address packets (a shared message's addresses together), then the vectors in the same order (a
// long address's second vector word right after its vector: the message header for a message
// vector, the five extra digits of a short message, an unused word for an instruction), then the
// message words. Word numbers: addresses from word 1 (a long address takes two), the vectors after
// them, the messages after the vectors; everything must end by word 87. A frame's packets are, in
// order: a frame-start status packet when the stream needs one (StreamOptions), raw words At
// FrameStart, block information and part identification packets, phases A to D, raw words At
// FrameEnd, and the end-of-frame status packet (status word with the end-of-frame bit and the frame
// number marked valid).
//
// Errors: every item checks its fields when it is added and throws flexgen::Error; a phase that
// overflows is reported when the frame is laid out. A FrameBuilder stays valid while its Stream lives.
class FrameBuilder {
 public:
  std::uint8_t Number() const { return m_number; }

  // Alphanumeric message (7-bit characters; escapes are the caller's business).
  FrameBuilder& Alpha(Address address, std::string_view text, const MessageOptions& options = {});
  // The same message to several addresses sharing its words (at most two receive them; every
  // address must be short or temporary, since a long address carries its header in its vector).
  FrameBuilder& Alpha(const std::vector<Address>& addresses, std::string_view text,
                      const MessageOptions& options = {});
  // Numeric messages; text as NumericDigits. At most 8 words.
  FrameBuilder& Numeric(Address address, std::string_view digits, const MessageOptions& options = {});
  FrameBuilder& SpecialNumeric(Address address, std::string_view digits,
                               const MessageOptions& options = {});
  FrameBuilder& NumberedNumeric(Address address, std::string_view digits,
                                const MessageOptions& options = {});
  // Binary message: characters of bits_per_char bits (1..16); flags = second word bits 0-3.
  FrameBuilder& Binary(Address address, std::span<const std::uint16_t> chars, std::uint8_t bits_per_char,
                       std::uint8_t flags = 0, const MessageOptions& options = {});
  // Secure message; subtype 2 takes a string of '0' and '1'.
  FrameBuilder& Secure(Address address, std::uint8_t subtype, std::string_view text,
                       const MessageOptions& options = {});
  // Short message subtype 0: up to 3 digits (8 on a long address), text as NumericDigits.
  FrameBuilder& ShortDigits(Address address, std::string_view digits, const MessageOptions& options = {});
  // Short message subtype 1 (code = vector bits 2-4) or 2 (code bits 2-4, number = bits 5-10,
  // flag = bit 11); subtype 3 sends data12 bits 2-13 as given (code holds the raw 12 data bits).
  FrameBuilder& ShortCode(Address address, std::uint8_t subtype, std::uint16_t code, std::uint8_t number = 0,
                          ErrorMark flag = ErrorMark::Clear, const MessageOptions& options = {});
  // Address without a vector: the address alone is the message.
  FrameBuilder& AddressOnly(Address address, const MessageOptions& options = {});
  // Temporary address assignment: the address is told that temporary address `temporary` carries
  // a message for it in frame `assigned_frame`.
  FrameBuilder& TempAssign(Address address, std::uint8_t temporary, std::uint8_t assigned_frame,
                           const MessageOptions& options = {});
  // Any short instruction (0..7) with its 11 data bits.
  FrameBuilder& Instruction(Address address, std::uint8_t instruction, std::uint16_t data11,
                            const MessageOptions& options = {});
  // Any vector (21 information bits as given) with message words taken verbatim; the address's
  // vector points at the first of them. For a long address the first word is sent as the second
  // vector word.
  FrameBuilder& RawMessage(Address address, std::uint32_t vector_info, std::span<const std::uint32_t> words,
                           const MessageOptions& options = {});

  FrameBuilder& BlockInfo(std::uint8_t function, std::uint16_t value, ErrorMark error = ErrorMark::Clear);
  FrameBuilder& PartId(std::uint32_t content = 0);
  FrameBuilder& Raw(std::uint32_t word, At where = At::FrameEnd);
  // Status word of the end-of-frame packet (the end-of-frame bit is added); default kDefaultFrameStatus.
  FrameBuilder& EndStatus(std::uint16_t status);
  // Leaves out the end-of-frame status packet (the frame's nodes then stay open).
  FrameBuilder& WithoutEndStatus();

  struct Item;  // laid out by the Stream

 private:
  friend class Stream;
  FrameBuilder(Stream* stream, std::uint8_t number);
  FrameBuilder& Add(Item item);

  Stream* m_stream;
  std::uint8_t m_number;
  std::vector<Item> m_items;
  std::optional<std::uint16_t> m_end_status;
  bool m_end_status_sent = true;
};

// When a frame is preceded by a status packet that sets the frame number (frame valid, end-of-frame
// bit clear, same status word): Auto sends it when the frame's number is not the one the receiver
// side counts to (0 at start, then one past the previous frame's number); Never leaves it out.
enum class FrameStart : std::uint8_t { Auto, Never };

struct StreamOptions {
  FrameStart frame_start = FrameStart::Auto;
};

// A packet stream: frames and loose packets in order. Not thread-safe; one owner.
class Stream {
 public:
  explicit Stream(StreamOptions options = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Starts a new frame (number 0..127) after everything added so far.
  FrameBuilder& Frame(std::uint8_t number);
  // A packet between frames, as given.
  Stream& Raw(std::uint32_t word);
  Stream& Status(std::uint16_t status, std::optional<std::uint8_t> frame = std::nullopt);
  // Frames started so far, including those already taken.
  std::uint64_t FrameCount() const { return m_frame_count; }

  // Every packet of the stream. Continuation fragments due after the last frame get frames of
  // their own (numbers counting on). Throws flexgen::Error for a frame that cannot be laid out.
  std::vector<std::uint32_t> Words();
  // Appends the packets of every frame but the newest (which may still grow) to `out` and forgets
  // them; lets a long stream be written frame by frame in constant memory. FrameBuilder
  // references to the frames taken become invalid.
  void TakeCompleted(std::vector<std::uint32_t>& out);

  struct Layout;  // internal state of the lay-out

 private:
  struct Entry;
  void LayOut(Layout& layout, const Entry& entry, std::vector<std::uint32_t>& out) const;

  StreamOptions m_options;
  std::uint64_t m_frame_count = 0;
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::unique_ptr<Layout> m_layout;  // state after the entries already taken
};

}  // namespace flexgen

// FrameBuilder: turns each message request into its fragments' words and vector form.
#include <stdexcept>
#include <string>
#include <utility>

#include "flexgen/stream.h"
#include "stream_item.h"

namespace flexgen {
namespace {

using Item = FrameBuilder::Item;

// The message and packet calls build items and append them to m_items in call order, returning the
// builder so that calls chain. MessageItem checks the addresses and makes the label, then the
// calling method sets the form, the type and either vector bits or words. Alphanumeric, secure and
// binary messages pass through AddFragments, which runs an encoder once per fragment and appends
// one item for each. The other calls make a single item and hand it to Add. Encoders report bad
// input as std::invalid_argument, which is rethrown here as Error with a label in front, so the
// text tells which message failed.
std::string Describe(const char* what, const std::vector<Address>& addresses) {
  std::string s = what;
  s += " to ";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i) s += ",";
    const Address& a = addresses[i];
    if (a.kind == AddressKind::Temporary) {
      // The label shows the temporary slot counted from 0, not the full index. MessageItem runs
      // CheckAddress first, so a temporary index is at least kTemporaryIndexBase when it gets
      // here.
      s += "temporary " + std::to_string(a.index - kTemporaryIndexBase);
    } else {
      s += std::to_string(a.index);
      if (a.kind == AddressKind::Long) s += " (long)";
    }
  }
  return s;
}

// Kind and index must agree in both directions: a temporary address has to lie in the sixteen
// indexes from kTemporaryIndexBase up, and other kinds have to stay out of them.
void CheckAddress(const Address& a) {
  if (a.kind == AddressKind::Temporary &&
      (a.index < kTemporaryIndexBase || a.index > kTemporaryIndexBase + 15)) {
    throw Error("temporary address " + std::to_string(int(a.index) - kTemporaryIndexBase) + " is out of range (0..15)");
  }
  if (a.kind != AddressKind::Temporary && a.index >= kTemporaryIndexBase && a.index <= kTemporaryIndexBase + 15) {
    throw Error("address index " + std::to_string(a.index) + " names a temporary address; use a temporary address");
  }
}

// Common start of the addressed items. Of the options it takes over only the phase and the vector
// error mark; the callers apply the rest, such as fragment settings, bad_checksum and damage.
Item MessageItem(const char* what, std::vector<Address> addresses, const MessageOptions& o) {
  if (addresses.empty()) throw Error(std::string(what) + " needs an address");
  for (const Address& a : addresses) CheckAddress(a);
  // A long address is accepted alone. In a group even one is refused, whatever the kinds of the
  // others.
  if (addresses.size() > 1) {
    for (const Address& a : addresses) {
      if (a.kind == AddressKind::Long) {
        throw Error("a long address carries its header in its vector and cannot share a message");
      }
    }
  }
  Item item;
  item.label = Describe(what, addresses);
  // The label must be made before this move, since Describe reads the list that is given away
  // here.
  item.addresses = std::move(addresses);
  item.phase = o.phase;
  item.vector_error = o.vector_error;
  return item;
}

// Marks the error words and inverts the flipped bits of a first fragment.
void ApplyDamage(Item& item, const MessageOptions& o) {
  // One flag per word, so the words must already be in the item when this runs.
  item.word_errors.assign(item.words.size(), false);
  // An item without words refuses every listed error word and flip, because no position is below
  // its size.
  for (unsigned w : o.error_words) {
    if (w >= item.words.size()) {
      throw Error(item.label + ": error word " + std::to_string(w) + " is past the message's " +
                  std::to_string(item.words.size()) + " words");
    }
    item.word_errors[w] = true;
  }
  // Flips come after encoding, so the check values in the words still belong to the undamaged
  // content.
  for (const BitFlip& f : o.flips) {
    if (f.word >= item.words.size() || f.bit > 20) {
      throw Error(item.label + ": bit " + std::to_string(f.bit) + " of word " + std::to_string(f.word) +
                  " is not in the message");
    }
    // Because this is an exclusive or, the same flip listed twice restores the bit.
    item.words[f.word] ^= 1u << f.bit;
  }
}

// A group counts as short, which is right because MessageItem admits no long address into one.
AddressLength LengthOf(const std::vector<Address>& addresses) {
  return addresses.size() == 1 && addresses[0].kind == AddressKind::Long ? AddressLength::Long
                                                                          : AddressLength::Short;
}

// Runs once per message, before anything is split or encoded. The frame gap is checked here alone,
// while the encoders test both numbers again.
void CheckFragmenting(const MessageOptions& o) {
  if (o.frame_gap < 1 || o.frame_gap > 32) throw Error("frame gap must be 1..32");
  if (o.message_number > 0x3F) throw Error("message number " + std::to_string(o.message_number) + " is out of range (0..63)");
  if (o.fragment_number > 3) throw Error("fragment number " + std::to_string(o.fragment_number) + " is out of range (0..3)");
}

// Splits `count` units into fragments: the first holds `first`, later ones `later` each.
std::vector<std::pair<std::size_t, std::size_t>> Split(std::size_t count, std::size_t first, std::size_t later) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t pos = 0;
  std::size_t take = first;
  // The body runs at least once, so an empty message still gives one piece, (0, 0), and is sent as
  // one fragment without content.
  do {
    // With count 100, first 40 and later 50 the pieces are (0, 40), (40, 50) and (90, 10). The
    // loop ends only if `later` is above zero, which AddFragments makes sure of.
    std::size_t n = std::min(take, count - pos);
    pieces.emplace_back(pos, n);
    pos += n;
    take = later;
  } while (pos < count);
  return pieces;
}

// `encode` gets a start position, a unit count and the fragment control, and returns the finished
// words. Units are whatever the caller counts in: characters here, whatever their bit size.
template <typename Encode>
void AddFragments(Item base, std::size_t units, std::size_t first_capacity,
                  std::size_t later_capacity, const MessageOptions& o, Encode encode,
                  std::vector<Item>& out) {
  CheckFragmenting(o);
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  // A limit of 0 means no splitting: everything goes into one fragment and the capacities are not
  // looked at, so callers may pass 0 for them in that case.
  if (o.max_fragment_words == 0) {
    pieces.emplace_back(0, units);
  } else {
    // A limit too small for the overhead words arrives as capacity 0. Split would not advance with
    // it.
    if (first_capacity == 0 || later_capacity == 0) {
      throw Error(base.label + ": " + std::to_string(o.max_fragment_words) + " words per fragment hold no data");
    }
    pieces = Split(units, first_capacity, later_capacity);
  }
  std::uint8_t number = o.fragment_number;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Pieces before the last are marked as having more to follow. The last takes the caller's own
    // setting, so a message can be left open at its end.
    FragmentControl control{o.message_number, number,
                            i + 1 < pieces.size() ? MoreFragments::Yes : o.more};
    // Each fragment starts from a fresh copy of the base, so label, addresses, phase and type are
    // the same in all of them.
    Item item = base;
    try {
      item.words = encode(pieces[i].first, pieces[i].second, control);
    } catch (const std::invalid_argument& e) {
      throw Error(base.label + ": " + e.what());
    }
    // Fragments are spaced evenly: with a gap of 2 they get delays 0, 2 and 4.
    item.delay = static_cast<unsigned>(i) * o.frame_gap;
    // Damage options count words within the first fragment only. Later fragments get a list of
    // cleared flags of matching length.
    if (i == 0) ApplyDamage(item, o);
    else item.word_errors.assign(item.words.size(), false);
    out.push_back(std::move(item));
    number = NextFragmentNumber(number);
  }
}

// Runs f and passes its result on, with the return type deduced, so it serves both encodings and
// plain packet words.
template <typename F>
auto Checked(const std::string& label, F f) {
  try {
    return f();
  } catch (const std::invalid_argument& e) {
    throw Error(label + ": " + e.what());
  }
}

}  // namespace

FrameBuilder::FrameBuilder(Stream* stream, std::uint8_t number) : m_stream(stream), m_number(number) {
  // Seven bits is also the limit StatusPacket sets for a frame number.
  if (number > 127) throw Error("frame number " + std::to_string(number) + " is out of range (0..127)");
}

FrameBuilder& FrameBuilder::Add(Item item) {
  m_items.push_back(std::move(item));
  return *this;
}

FrameBuilder& FrameBuilder::Alpha(Address address, std::string_view text, const MessageOptions& options) {
  return Alpha(std::vector<Address>{address}, text, options);
}

FrameBuilder& FrameBuilder::Alpha(const std::vector<Address>& addresses, std::string_view text,
                                  const MessageOptions& o) {
  Item base = MessageItem("alphanumeric message", addresses, o);
  base.form = Item::Form::Lengthed;
  base.type = VectorType::Alphanumeric;
  // The signature is taken over the whole text before splitting. EncodeAlphaFragment writes it
  // only into the fragment numbered kFirstFragment.
  const std::uint8_t signature = o.signature ? *o.signature : AlphaSignature(text);
  // Only a signature given in the options can fail here, as AlphaSignature masks its result to
  // seven bits.
  if (signature > 0x7F) throw Error(base.label + ": an alphanumeric signature is seven bits");
  const std::string copy(text);
  const unsigned max = o.max_fragment_words;
  // The first piece's capacity depends on the fragment number the message starts with, because the
  // fragment that holds the signature has less room for text. Later pieces use the capacity for
  // number 0.
  AddFragments(base, copy.size(), AlphaCapacity(max, o.fragment_number), AlphaCapacity(max, 0), o,
               [&](std::size_t pos, std::size_t n, const FragmentControl& control) {
                 auto words = EncodeAlphaFragment({std::string_view(copy).substr(pos, n), control,
                                                   o.header_flags, signature, Fill::Auto});
                 // Bit 0 belongs to the header's check field, so this spoils the check value and
                 // leaves the text alone. Only the first piece starts at position 0.
                 if (o.bad_checksum && pos == 0) words[0] ^= 1u;
                 return words;
               },
               m_items);
  return *this;
}

FrameBuilder& FrameBuilder::Secure(Address address, std::uint8_t subtype, std::string_view text,
                                   const MessageOptions& o) {
  Item base = MessageItem("secure message", {address}, o);
  base.form = Item::Form::Lengthed;
  base.type = VectorType::Secure;
  const std::string copy(text);
  const std::size_t max = o.max_fragment_words;
  // One word goes to the header. Subtype 2 then holds 21 one-bit characters per word, the others
  // three 7-bit ones: a limit of 5 words gives 84 or 12. The test for less than 2 keeps the
  // unsigned subtraction from wrapping.
  const std::size_t capacity = max < 2 ? 0 : (subtype == 2 ? 21 * (max - 1) : 3 * (max - 1));
  AddFragments(base, copy.size(), capacity, capacity, o,
               [&](std::size_t pos, std::size_t n, const FragmentControl& control) {
                 auto words = EncodeSecureFragment({std::string_view(copy).substr(pos, n), control, subtype, Fill::Auto});
                 if (o.bad_checksum && pos == 0) words[0] ^= 1u;
                 return words;
               },
               m_items);
  return *this;
}

FrameBuilder& FrameBuilder::Binary(Address address, std::span<const std::uint16_t> chars,
                                   std::uint8_t bits_per_char, std::uint8_t flags, const MessageOptions& o) {
  Item base = MessageItem("binary message", {address}, o);
  base.form = Item::Form::Lengthed;
  base.type = VectorType::Binary;
  // This has to come before the capacities below, which divide by the character size.
  if (bits_per_char < 1 || bits_per_char > 16) {
    throw Error(base.label + ": bits per character " + std::to_string(bits_per_char) + " is out of range (1..16)");
  }
  const std::vector<std::uint16_t> copy(chars.begin(), chars.end());
  const std::uint8_t signature = o.signature ? *o.signature : BinarySignature(copy);
  const std::size_t max = o.max_fragment_words;
  // The first piece gives up two words, the header and the word with size and signature; later
  // pieces give up one. Division rounds down to whole characters: with a limit of 4 and 8-bit
  // characters the first holds 42 / 8 = 5 and later ones 63 / 8 = 7.
  const std::size_t first = max < 3 ? 0 : 21 * (max - 2) / bits_per_char;
  const std::size_t later = max < 2 ? 0 : 21 * (max - 1) / bits_per_char;
  AddFragments(base, copy.size(), first, later, o,
               [&](std::size_t pos, std::size_t n, const FragmentControl& control) {
                 auto words = EncodeBinaryFragment({std::span<const std::uint16_t>(copy).subspan(pos, n),
                                                    bits_per_char, control, flags, signature});
                 if (o.bad_checksum && pos == 0) words[0] ^= 1u;
                 return words;
               },
               m_items);
  return *this;
}

namespace {

// Shared by the three numeric calls, which differ only in label and vector type.
Item NumericItem(const char* what, VectorType type, Address address, std::string_view text,
                 const MessageOptions& o) {
  Item item = MessageItem(what, {address}, o);
  item.form = Item::Form::Numeric;
  item.type = type;
  // Settings that would split or continue a message are refused, not ignored.
  if (o.max_fragment_words != 0 || o.fragment_number != kFirstFragment || o.more != MoreFragments::No) {
    throw Error(item.label + ": a numeric message has one fragment");
  }
  NumericEncoding enc = Checked(item.label, [&] {
    std::vector<std::uint8_t> digits = NumericDigits(text);
    return EncodeNumeric({type, digits, o.message_number, o.header_flags});
  });
  std::uint8_t low4 = enc.CheckLow4();
  // Only the part of the check sent in the vector is changed; the message words keep their part.
  if (o.bad_checksum) low4 ^= 1u;
  // Bits 10 and up are where NumericVector places its check bits too. Start word and length are
  // left at zero here.
  item.vector_info = std::uint32_t{low4} << 10;
  item.words = std::move(enc.words);
  // Must follow the move of the words, against whose count the damage positions are tested.
  ApplyDamage(item, o);
  return item;
}

}  // namespace

FrameBuilder& FrameBuilder::Numeric(Address address, std::string_view digits, const MessageOptions& o) {
  return Add(NumericItem("numeric message", VectorType::StandardNumeric, address, digits, o));
}

FrameBuilder& FrameBuilder::SpecialNumeric(Address address, std::string_view digits, const MessageOptions& o) {
  return Add(NumericItem("special numeric message", VectorType::SpecialNumeric, address, digits, o));
}

// Of the three numeric types only this one sends the message number and header flags;
// EncodeNumeric leaves them out of the header for the other two.
FrameBuilder& FrameBuilder::NumberedNumeric(Address address, std::string_view digits, const MessageOptions& o) {
  return Add(NumericItem("numbered numeric message", VectorType::NumberedNumeric, address, digits, o));
}

FrameBuilder& FrameBuilder::ShortDigits(Address address, std::string_view digits, const MessageOptions& o) {
  Item item = MessageItem("short message", {address}, o);
  item.form = Item::Form::Fixed;
  item.type = VectorType::ShortMessage;
  // The address kind sets the room: eight digits for a long address, three for a short one.
  ShortDigitsEncoding enc = Checked(item.label, [&] {
    std::vector<std::uint8_t> values = NumericDigits(digits);
    return EncodeShortDigits(values, LengthOf(item.addresses));
  });
  // Subtype 0 marks digits. ShortCode uses 1 to 3, so the two calls never produce the same
  // subtype.
  item.vector_info = ShortMessageVector(0, enc.vector_data);
  // Filled for a short address as well, where it holds nothing but space digits.
  item.second_word = enc.second_word;
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::ShortCode(Address address, std::uint8_t subtype, std::uint16_t code,
                                      std::uint8_t number, ErrorMark flag, const MessageOptions& o) {
  Item item = MessageItem("short message", {address}, o);
  item.form = Item::Form::Fixed;
  item.type = VectorType::ShortMessage;
  std::uint16_t data = 0;
  if (subtype == 1 || subtype == 2) {
    if (code > 7) throw Error(item.label + ": short message code " + std::to_string(code) + " is out of range (0..7)");
    // The number is tested for subtype 1 too, although only subtype 2 packs it.
    if (number > 0x3F) throw Error(item.label + ": short message number is out of range (0..63)");
    data = code;
    // The code sits in bits 0 to 2, the number in 3 to 8 and the flag in 9. Code 5, number 10 and
    // a set flag give 5 + 80 + 512 = 597.
    if (subtype == 2) data = static_cast<std::uint16_t>(data | (number << 3) | (flag == ErrorMark::Set ? 1u << 9 : 0u));
  } else if (subtype == 3) {
    // The code fills the whole data field, and ShortMessageVector below rejects values over 12
    // bits.
    data = code;
  } else {
    throw Error(item.label + ": short message subtype for a code is 1, 2 or 3");
  }
  item.vector_info = Checked(item.label, [&] { return ShortMessageVector(subtype, data); });
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::AddressOnly(Address address, const MessageOptions& o) {
  Item item = MessageItem("address", {address}, o);
  item.form = Item::Form::AddressOnly;
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::TempAssign(Address address, std::uint8_t temporary, std::uint8_t assigned_frame,
                                       const MessageOptions& o) {
  Item item = MessageItem("temporary address assignment", {address}, o);
  item.form = Item::Form::Fixed;
  item.type = VectorType::ShortInstruction;
  // The argument order is reversed against this method's own: assigned frame first, then
  // temporary. Both are eight-bit numbers, so a swap would compile without notice. The temporary
  // is a slot from 0 to 15, not an address index.
  item.vector_info = Checked(item.label, [&] { return TempAssignVector(assigned_frame, temporary); });
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::Instruction(Address address, std::uint8_t instruction, std::uint16_t data11,
                                        const MessageOptions& o) {
  Item item = MessageItem("short instruction", {address}, o);
  item.form = Item::Form::Fixed;
  item.type = VectorType::ShortInstruction;
  // Instruction 0 is the one TempAssignVector builds on, so this call can form the same vector
  // from raw data.
  item.vector_info = Checked(item.label, [&] { return InstructionVector(instruction, data11); });
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::RawMessage(Address address, std::uint32_t vector_info,
                                       std::span<const std::uint32_t> words, const MessageOptions& o) {
  Item item = MessageItem("vector", {address}, o);
  if (vector_info > kInfoMask) throw Error(item.label + ": a vector has 21 information bits");
  for (std::uint32_t w : words) {
    if (w > kInfoMask) throw Error(item.label + ": a message word has 21 information bits");
  }
  // Without words the vector stands alone, as in the short messages.
  item.form = words.empty() ? Item::Form::Fixed : Item::Form::RawWords;
  // The type is read back from bits 16 to 18, where the vector functions put it; 0x50000 gives
  // type 5. The vector itself is kept as passed.
  item.type = static_cast<VectorType>((vector_info >> 16) & 7u);
  item.vector_info = vector_info;
  item.words.assign(words.begin(), words.end());
  ApplyDamage(item, o);
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::BlockInfo(std::uint8_t function, std::uint16_t value, ErrorMark error) {
  Item item;
  // Packet items have no addresses and skip MessageItem, so a fixed name stands in for the label
  // in errors.
  item.kind = Item::Kind::Packet;
  item.packet = Checked("block information", [&] { return BlockInfoPacket(function, value, error); });
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::PartId(std::uint32_t content) {
  Item item;
  item.kind = Item::Kind::Packet;
  item.packet = Checked("part identification", [&] { return PartIdPacket(content); });
  return Add(std::move(item));
}

FrameBuilder& FrameBuilder::Raw(std::uint32_t word, At where) {
  Item item;
  item.kind = where == At::FrameStart ? Item::Kind::RawStart : Item::Kind::RawEnd;
  // The word is taken as it is, all 32 bits, without a range check.
  item.packet = word;
  return Add(std::move(item));
}

// The last call wins, and it also turns the status back on after WithoutEndStatus.
FrameBuilder& FrameBuilder::EndStatus(std::uint16_t status) {
  m_end_status = status;
  m_end_status_sent = true;
  return *this;
}

FrameBuilder& FrameBuilder::WithoutEndStatus() {
  m_end_status_sent = false;
  return *this;
}

}  // namespace flexgen

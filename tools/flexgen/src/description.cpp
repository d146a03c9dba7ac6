// Reader of the packet description format: one item per line, turned into Stream calls.
#include "flexgen/description.h"

#include <charconv>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace flexgen {
namespace {

// The decoder follows a message's words for two addresses; a third sharer loses the message.
constexpr std::size_t kDecodedSharers = 2;

// A line split into words; quoted strings stay whole (without quotes, escapes resolved).
struct Token {
  // The contents with quotes and escapes already gone. A quoted token may be empty; an unquoted
  // one has at least one character.
  std::string text;
  // Keeps a string such as "a=b" from being read as an option: Args and Reader test this mark
  // before they look at the text.
  bool quoted = false;
};

// Gives the value 0..15 of a hexadecimal digit in either case, or -1 for other characters, which
// the caller turns into an error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits at blanks and stops at a # outside quotes; inside a string both are ordinary characters.
// Malformed strings throw std::invalid_argument, to which ReadDescription adds the line number. An
// empty or comment-only line gives no tokens.
std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // The carriage return counts as a blank because lines are cut at \n alone, so text with CRLF
    // line ends would otherwise carry it into the last word.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token t;
    if (c == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          t.text += d;
          continue;
        }
        // A backslash as the last character leaves closed false, so the line is reported as an
        // unterminated string instead of being read past its end.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 'r': t.text += '\r'; break;
          case 't': t.text += '\t'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case 'x': {
            // Here i stands on the first digit after the x. Missing digits count as -1, so a
            // string cut short fails like one with bad digits. For \x41 the values are 4 and 1,
            // giving 4 * 16 + 1 = 65, the letter A.
            int hi = i < line.size() ? HexValue(line[i]) : -1;
            int lo = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
            if (hi < 0 || lo < 0) throw std::invalid_argument("\\x needs two hexadecimal digits");
            t.text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
          }
          default:
            throw std::invalid_argument(std::string("unknown escape \\") + e);
        }
      }
      if (!closed) throw std::invalid_argument("unterminated string");
    } else {
      // A # ends the word without being consumed; the outer loop then sees it and drops the rest
      // of the line, so abc#note yields the word abc.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        if (line[i] == '"') throw std::invalid_argument("a string must stand apart from other words");
        t.text += line[i++];
      }
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// Accepts decimal digits, or hexadecimal ones after 0x; a leading zero does not mean octal, so 010
// is ten. The whole text must be consumed, which rejects signs, blanks and trailing letters. The
// limit max is inclusive, and callers rely on it when they narrow the result with a cast.
std::uint64_t ParseNumber(std::string_view text, const std::string& what, std::uint64_t max) {
  int base = 10;
  std::string_view digits = text;
  // The prefix has to be removed by hand because from_chars does not accept it. A bare 0x is too
  // short for this test, is then read as decimal and fails at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A value too large for 64 bits sets ec and is reported here as not a number; the range message
  // below is for values that fit but exceed max.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a number for " + what);
  }
  if (value > max) {
    throw std::invalid_argument(what + " " + std::string(text) + " is out of range (0.." + std::to_string(max) + ")");
  }
  return value;
}

// Returns at least one part, and keeps empty ones: 1,,2 gives 1, an empty part and 2, and
// ParseNumber later rejects the empty one. The parts are views into text, so the caller must keep
// the underlying string alive while using them.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// The words of one item after its keyword: key=value options, bare flags and at most one string.
class Args {
 public:
  // Sorts the words without knowing which ones the item accepts; that is settled later by what the
  // item asks for and by Finish(). Starts at 1 because token 0 is the item name.
  Args(const std::string& item, const std::vector<Token>& tokens) : m_item(item) {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      if (t.quoted) {
        if (m_text) throw std::invalid_argument(item + " takes one string");
        m_text = t.text;
        continue;
      }
      // The split is at the first equals sign, so further ones belong to the value.
      auto eq = t.text.find('=');
      if (eq == std::string::npos) {
        m_bare.push_back(t.text);
        continue;
      }
      std::string key = t.text.substr(0, eq);
      if (m_values.count(key)) throw std::invalid_argument(key + "= given twice");
      m_values[key] = t.text.substr(eq + 1);
    }
  }

  // Records the key as known even when it is absent, since Finish() compares the line with
  // everything that was asked for. An option given as key= with nothing after it returns an empty
  // string, not nullopt.
  std::optional<std::string> Value(const std::string& key) {
    m_used.insert(key);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
  }
  std::string Required(const std::string& key) {
    auto v = Value(key);
    if (!v) throw std::invalid_argument(m_item + " needs " + key + "=");
    return *v;
  }
  // Checks the upper limit alone, so an item whose smallest value is 1 has to test for zero
  // itself. The fallback is returned without a range check.
  std::uint64_t Number(const std::string& key, std::uint64_t max, std::uint64_t fallback) {
    auto v = Value(key);
    return v ? ParseNumber(*v, key, max) : fallback;
  }
  std::uint64_t RequiredNumber(const std::string& key, std::uint64_t max) {
    return ParseNumber(Required(key), key, max);
  }
  // Also takes the word out of what Positional() returns, so a flag has to be asked for before the
  // positional words are collected.
  bool Flag(const std::string& name) {
    m_used.insert(name);
    for (const std::string& b : m_bare) {
      if (b == name) return true;
    }
    return false;
  }
  // The bare words that are not flags: positional values such as `raw 0x7F001234`.
  std::vector<std::string> Positional() {
    std::vector<std::string> out;
    for (const std::string& b : m_bare) {
      if (!m_used.count(b)) out.push_back(b);
    }
    return out;
  }
  // Asking for the string marks it as accepted, whether or not the line has one.
  std::optional<std::string> Text() {
    m_text_used = true;
    return m_text;
  }
  // Rejects anything the item did not ask for, so a misspelt option is not silently dropped.
  void Finish(std::size_t positional = 0) {
    // Must run after the item's last Value(), Flag() and Text() call, because a name not yet asked
    // for counts as unknown. The argument is the number of bare words allowed besides flags: with
    // 1, frame 5 foo passes the 5 and fails at foo.
    for (const auto& [key, value] : m_values) {
      if (!m_used.count(key)) throw std::invalid_argument("unknown option '" + key + "=' for " + m_item);
    }
    std::size_t loose = 0;
    for (const std::string& b : m_bare) {
      if (!m_used.count(b) && ++loose > positional) throw std::invalid_argument("unknown word '" + b + "' for " + m_item);
    }
    if (m_text && !m_text_used) throw std::invalid_argument(m_item + " takes no string");
  }

 private:
  std::string m_item;
  std::map<std::string, std::string> m_values;
  std::vector<std::string> m_bare;
  // Optional, so that an empty string "" differs from no string.
  std::optional<std::string> m_text;
  // Names the item has asked for, options and flags together, present on the line or not.
  std::set<std::string> m_used;
  bool m_text_used = false;
};

// Reads temp:3 as temporary address 3, long:5 as a long address with index 5, and a plain 7 as a
// short one. List indexes stop at 0x7F because temporary addresses occupy the indexes from 0x80
// up.
Address ParseAddress(std::string_view text) {
  // Strips the prefix from text when it matches and leaves text untouched otherwise, so the tests
  // below can be tried in turn.
  auto take = [&](std::string_view prefix) {
    if (text.substr(0, prefix.size()) == prefix) {
      text.remove_prefix(prefix.size());
      return true;
    }
    return false;
  };
  if (take("temp:")) return Address::Temporary(static_cast<std::uint8_t>(ParseNumber(text, "temporary address", 15)));
  if (take("long:")) return Address::Long(static_cast<std::uint8_t>(ParseNumber(text, "address index", 0x7F)));
  return Address::Short(static_cast<std::uint8_t>(ParseNumber(text, "address index", 0x7F)));
}

std::vector<Address> ParseAddresses(Args& args) {
  std::vector<Address> addresses;
  // Held in a named variable because the parts are views into it.
  const std::string list = args.Required("addr");
  for (std::string_view part : SplitCommas(list)) addresses.push_back(ParseAddress(part));
  // The flag applies to the whole list; one address of several cannot be flagged alone.
  if (args.Flag("addr-flag")) {
    for (Address& a : addresses) a = a.WithFlag();
  }
  return addresses;
}

Address SingleAddress(Args& args, const std::string& item) {
  std::vector<Address> addresses = ParseAddresses(args);
  // The list is never empty, since even an empty addr= yields one part that fails as a number;
  // this rejects two or more.
  if (addresses.size() != 1) throw std::invalid_argument(item + " goes to one address");
  return addresses[0];
}

Phase ParsePhase(Args& args) {
  auto v = args.Value("phase");
  if (!v) return Phase::A;
  // The cast takes the distance from A, so C becomes 2; it depends on Phase numbering its values A
  // to D from 0 without gaps.
  if (v->size() == 1 && (*v)[0] >= 'A' && (*v)[0] <= 'D') return static_cast<Phase>((*v)[0] - 'A');
  if (v->size() == 1 && (*v)[0] >= 'a' && (*v)[0] <= 'd') return static_cast<Phase>((*v)[0] - 'a');
  throw std::invalid_argument("phase is A, B, C or D, not '" + *v + "'");
}

// Binary messages use flags= for the four flags of their second word instead of header flags.
enum class FlagsKey : std::uint8_t { Header, Absent };

// Reads the options shared by the message items and leaves the defaults where they are absent. It
// does not call Finish(), so the caller can still ask for the item's own options before or after
// it.
MessageOptions ParseOptions(Args& args, FlagsKey flags = FlagsKey::Header) {
  MessageOptions o;
  o.phase = ParsePhase(args);
  o.message_number = static_cast<std::uint8_t>(args.Number("msg", 0x3F, 0));
  if (flags == FlagsKey::Header) o.header_flags = static_cast<std::uint8_t>(args.Number("flags", 3, 0));
  o.fragment_number = static_cast<std::uint8_t>(args.Number("frag", 3, kFirstFragment));
  o.more = args.Flag("more") ? MoreFragments::Yes : MoreFragments::No;
  o.max_fragment_words = static_cast<unsigned>(args.Number("split", 127, 0));
  o.frame_gap = static_cast<unsigned>(args.Number("gap", 32, 1));
  // Left empty without sig=, which keeps the computed signature; sig=0 is a real replacement
  // value.
  if (auto sig = args.Value("sig")) o.signature = static_cast<std::uint8_t>(ParseNumber(*sig, "sig", 0xFF));
  if (auto err = args.Value("err")) {
    // Word numbers start at 0 for the fragment's first word, so err=0,2 marks the first and third
    // words.
    for (std::string_view part : SplitCommas(*err)) o.error_words.push_back(static_cast<unsigned>(ParseNumber(part, "err", 127)));
  }
  if (auto flip = args.Value("flip")) {
    for (std::string_view part : SplitCommas(*flip)) {
      // Each pair is word:bit, so flip=1:20 inverts bit 20 of the fragment's second word.
      auto colon = part.find(':');
      if (colon == std::string_view::npos) throw std::invalid_argument("flip= takes word:bit pairs");
      o.flips.push_back({static_cast<unsigned>(ParseNumber(part.substr(0, colon), "flip word", 127)),
                         static_cast<unsigned>(ParseNumber(part.substr(colon + 1), "flip bit", 20))});
    }
  }
  o.vector_error = args.Flag("vector-err") ? ErrorMark::Set : ErrorMark::Clear;
  o.bad_checksum = args.Flag("bad-check");
  return o;
}

std::string RequiredText(Args& args, const std::string& item) {
  // Tests for presence, not length: an empty string in quotes is accepted here.
  auto text = args.Text();
  if (!text) throw std::invalid_argument(item + " needs its text in double quotes");
  return *text;
}

class Reader {
 public:
  Reader(std::string_view source, Stream& stream, std::vector<std::string>* warnings)
      : m_source(source), m_stream(stream), m_warnings(warnings) {}

  void Line(unsigned number, std::string_view line) {
    m_line = number;
    std::vector<Token> tokens = Tokenize(line);
    if (tokens.empty()) return;
    if (tokens[0].quoted) throw std::invalid_argument("a line starts with an item name");
    const std::string item = tokens[0].text;
    Args args(item, tokens);
    if (item == "frame") return FrameLine(number, args);
    if (item == "end") {
      args.Finish();
      m_frame = nullptr;
      return;
    }
    if (item == "raw") return RawLine(args);
    if (item == "status") return StatusLine(args);
    if (item == "biw") {
      auto function = static_cast<std::uint8_t>(args.RequiredNumber("function", 7));
      auto value = static_cast<std::uint16_t>(args.RequiredNumber("value", 0x3FFF));
      ErrorMark error = args.Flag("error") ? ErrorMark::Set : ErrorMark::Clear;
      args.Finish();
      if (m_frame) m_frame->BlockInfo(function, value, error);
      else m_stream.Raw(BlockInfoPacket(function, value, error));
      return;
    }
    if (item == "time") {
      const std::vector<std::string> pos = args.Positional();
      if (pos.empty()) throw std::invalid_argument("time needs the date and time, as 2027-01-01T12:00:07.5");
      const NetworkTimeValues values = ParseNetworkTime(pos[0]);
      args.Finish(1);
      for (const auto& [function, value] : {std::pair{kDateFunction, values.date}, std::pair{kTimeFunction, values.time}}) {
        if (m_frame) m_frame->BlockInfo(function, value);
        else m_stream.Raw(BlockInfoPacket(function, value));
      }
      return;
    }
    if (item == "partid") {
      auto pos = args.Positional();
      std::uint32_t content = pos.empty() ? 0 : static_cast<std::uint32_t>(ParseNumber(pos[0], "part identification", 0xFFFFFF));
      args.Finish(1);
      if (m_frame) m_frame->PartId(content);
      else m_stream.Raw(PartIdPacket(content));
      return;
    }
    if (!m_frame) {
      static const std::set<std::string> kMessages = {"alpha", "numeric", "special", "numbered", "binary", "secure",
                                                      "short", "tone", "assign", "instruction", "vector"};
      if (kMessages.count(item)) throw std::invalid_argument(item + " needs a frame line before it");
      throw std::invalid_argument("unknown item '" + item + "'");
    }
    MessageLine(item, args);
  }

  void Finish() {
    // Lays the stream out just to bring up errors that cannot be seen while lines are read, such
    // as a phase with too many words; the packets are thrown away.
    try {
      (void)m_stream.Words();
    } catch (const LayoutError& e) {
      const std::uint64_t ordinal = e.FrameOrdinal();
      unsigned line = m_frame_lines.empty() ? 0 : m_frame_lines.back();
      // Turns the stream-wide ordinal into an index into this description's frame lines: with 3
      // frames already in the stream, ordinal 4 is entry 1, the second frame line. The first
      // comparison keeps the unsigned subtraction from wrapping. Frames without a line of their
      // own, such as those added for late fragments, are reported at the last frame line, or at 0
      // if there is none.
      if (ordinal >= m_first_ordinal && ordinal - m_first_ordinal < m_frame_lines.size()) {
        line = m_frame_lines[ordinal - m_first_ordinal];
      }
      throw DescriptionError(std::string(m_source), line, e.what());
    }
  }

  // Must run before the first frame line, since frames already in the stream shift the ordinals
  // that layout errors report.
  void Start() { m_first_ordinal = m_stream.FrameCount(); }

 private:
  // Flags are read before Positional(), which leaves out the words already taken as flags.
  void FrameLine(unsigned number, Args& args) {
    bool no_status = args.Flag("no-status");
    auto pos = args.Positional();
    if (pos.empty()) throw std::invalid_argument("frame needs its number");
    auto n = static_cast<std::uint8_t>(ParseNumber(pos[0], "frame number", 127));
    auto status = args.Value("status");
    args.Finish(1);
    // The pointer stays in use for the following lines, so the stream must not have
    // TakeCompleted() called on it while the description is being read.
    m_frame = &m_stream.Frame(n);
    // Recorded once for each started frame, so that position in the list and frame ordinal stay in
    // step for Finish().
    m_frame_lines.push_back(number);
    if (status) m_frame->EndStatus(static_cast<std::uint16_t>(ParseNumber(*status, "status", 0xFFFF)));
    if (no_status) m_frame->WithoutEndStatus();
  }

  void RawLine(Args& args) {
    bool at_start = args.Flag("at-start");
    auto pos = args.Positional();
    if (pos.size() != 1) throw std::invalid_argument("raw takes one word");
    auto word = static_cast<std::uint32_t>(ParseNumber(pos[0], "raw word", 0xFFFFFFFF));
    args.Finish(1);
    // The default place is the frame's end, after all phases, wherever the line stands among the
    // frame's messages.
    if (m_frame) m_frame->Raw(word, at_start ? At::FrameStart : At::FrameEnd);
    else m_stream.Raw(word);
  }

  void StatusLine(Args& args) {
    auto pos = args.Positional();
    if (pos.size() != 1) throw std::invalid_argument("status takes one status word");
    auto status = static_cast<std::uint16_t>(ParseNumber(pos[0], "status word", 0xFFFF));
    std::optional<std::uint8_t> frame;
    if (auto f = args.Value("frame")) frame = static_cast<std::uint8_t>(ParseNumber(*f, "frame", 127));
    args.Finish(1);
    // Within a frame the status becomes a raw word at the frame's end, ahead of the end-of-frame
    // status packet.
    if (m_frame) m_frame->Raw(StatusPacket(status, frame));
    else m_stream.Status(status, frame);
  }

  void MessageLine(const std::string& item, Args& args) {
    FrameBuilder& f = *m_frame;
    if (item == "alpha") {
      std::vector<Address> addresses = ParseAddresses(args);
      MessageOptions o = ParseOptions(args);
      std::string text = RequiredText(args, item);
      args.Finish();
      if (addresses.size() > kDecodedSharers && m_warnings != nullptr) {
        m_warnings->push_back(std::string(m_source) + ":" + std::to_string(m_line) + ": alpha shared by " +
                              std::to_string(addresses.size()) + " addresses: the decoder gives it to the first " +
                              std::to_string(kDecodedSharers) + " only and drops the others");
      }
      f.Alpha(addresses, text, o);
    } else if (item == "numeric" || item == "special" || item == "numbered") {
      Address a = SingleAddress(args, item);
      MessageOptions o = ParseOptions(args);
      std::string text = RequiredText(args, item);
      args.Finish();
      if (item == "numeric") f.Numeric(a, text, o);
      else if (item == "special") f.SpecialNumeric(a, text, o);
      else f.NumberedNumeric(a, text, o);
    } else if (item == "binary") {
      Address a = SingleAddress(args, item);
      auto bits = static_cast<std::uint8_t>(args.Number("bits", 16, 8));
      if (bits == 0) throw std::invalid_argument("bits is 1..16");
      auto flags = static_cast<std::uint8_t>(args.Number("flags", 0xF, 0));
      MessageOptions o = ParseOptions(args, FlagsKey::Absent);
      std::vector<std::uint16_t> chars;
      auto data = args.Value("data");
      auto text = args.Text();
      if (data && text) throw std::invalid_argument("binary takes data= or a string, not both");
      if (data) {
        for (std::string_view part : SplitCommas(*data)) chars.push_back(static_cast<std::uint16_t>(ParseNumber(part, "data", 0xFFFF)));
      } else if (text) {
        for (char c : *text) chars.push_back(static_cast<unsigned char>(c));
      } else {
        throw std::invalid_argument("binary needs data= or a string");
      }
      args.Finish();
      f.Binary(a, chars, bits, flags, o);
    } else if (item == "secure") {
      Address a = SingleAddress(args, item);
      auto subtype = static_cast<std::uint8_t>(args.Number("subtype", 3, 0));
      MessageOptions o = ParseOptions(args);
      std::string text = RequiredText(args, item);
      args.Finish();
      f.Secure(a, subtype, text, o);
    } else if (item == "short") {
      Address a = SingleAddress(args, item);
      auto subtype = static_cast<std::uint8_t>(args.Number("subtype", 3, 0));
      MessageOptions o = ParseOptions(args);
      if (subtype == 0) {
        std::string text = RequiredText(args, item);
        args.Finish();
        f.ShortDigits(a, text, o);
      } else {
        auto code = static_cast<std::uint16_t>(args.RequiredNumber("code", subtype == 3 ? 0xFFF : 7));
        auto number = static_cast<std::uint8_t>(args.Number("number", 0x3F, 0));
        ErrorMark flag = args.Flag("flag") ? ErrorMark::Set : ErrorMark::Clear;
        args.Finish();
        f.ShortCode(a, subtype, code, number, flag, o);
      }
    } else if (item == "tone") {
      Address a = SingleAddress(args, item);
      MessageOptions o = ParseOptions(args);
      args.Finish();
      f.AddressOnly(a, o);
    } else if (item == "assign") {
      Address a = SingleAddress(args, item);
      auto temp = static_cast<std::uint8_t>(args.RequiredNumber("temp", 15));
      auto frame = static_cast<std::uint8_t>(args.RequiredNumber("frame", 127));
      MessageOptions o = ParseOptions(args);
      args.Finish();
      f.TempAssign(a, temp, frame, o);
    } else if (item == "instruction") {
      Address a = SingleAddress(args, item);
      auto code = static_cast<std::uint8_t>(args.RequiredNumber("code", 7));
      auto data = static_cast<std::uint16_t>(args.Number("data", 0x7FF, 0));
      MessageOptions o = ParseOptions(args);
      args.Finish();
      f.Instruction(a, code, data, o);
    } else if (item == "vector") {
      Address a = SingleAddress(args, item);
      auto info = static_cast<std::uint32_t>(args.RequiredNumber("info", kInfoMask));
      std::vector<std::uint32_t> words;
      if (auto w = args.Value("words")) {
        for (std::string_view part : SplitCommas(*w)) words.push_back(static_cast<std::uint32_t>(ParseNumber(part, "words", kInfoMask)));
      }
      MessageOptions o = ParseOptions(args);
      args.Finish();
      f.RawMessage(a, info, words, o);
    } else {
      throw std::invalid_argument("unknown item '" + item + "'");
    }
  }

  std::string_view m_source;
  Stream& m_stream;
  FrameBuilder* m_frame = nullptr;
  std::vector<unsigned> m_frame_lines;
  std::uint64_t m_first_ordinal = 0;
  std::vector<std::string>* m_warnings;
  unsigned m_line = 0;
};

}  // namespace

void ReadDescription(std::string_view text, std::string_view source, Stream& stream,
                     std::vector<std::string>* warnings) {
  Reader reader(source, stream, warnings);
  reader.Start();
  unsigned number = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++number;
    try {
      reader.Line(number, line);
    } catch (const std::invalid_argument& e) {
      throw DescriptionError(std::string(source), number, e.what());
    } catch (const LayoutError& e) {
      throw DescriptionError(std::string(source), number, e.what());
    } catch (const Error& e) {
      throw DescriptionError(std::string(source), number, e.what());
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  reader.Finish();
}

std::vector<std::uint32_t> DescriptionWords(std::string_view text, std::string_view source) {
  Stream stream;
  ReadDescription(text, source, stream);
  // The reader has already laid the stream out once to check it; this second call relies on
  // Words() leaving the stream's entries in place.
  return stream.Words();
}

}  // namespace flexgen

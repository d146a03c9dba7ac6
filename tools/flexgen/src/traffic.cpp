// Traffic generator: a deterministic, realistic mix of paging messages, frame after frame.
#include "flexgen/traffic.h"

#include <array>
#include <string>
#include <vector>

#include "flexgen/stream.h"

namespace flexgen {
namespace {

// splitmix64: small, fast and the same on every platform (std distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  // Each call advances the state, so the whole log depends on the order of draws. Adding, removing
  // or moving one draw in the generator changes all traffic after it for a given seed.
  std::uint64_t Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
  // Both ends are included: Between(1, 3) is 1 + Below(3). lo must not exceed hi.
  unsigned Between(unsigned lo, unsigned hi) { return lo + Below(hi - lo + 1); }

 private:
  std::uint64_t m_state;
};

// The order matters too: Text draws an index, so a changed list gives other logs for the same
// seed.
constexpr std::array<const char*, 24> kWords = {
    "CALL", "OFFICE", "MEETING", "AT", "THE", "SITE", "PLEASE", "CONFIRM", "ROOM", "TODAY",
    "SERVER", "DOWN", "ALERT", "PICK", "UP", "PARTS", "BEFORE", "NOON", "ORDER", "READY",
    "LINE", "3", "SHIFT", "CHANGE"};

std::string Text(Random& rng, unsigned min_chars, unsigned max_chars) {
  const unsigned target = rng.Between(min_chars, max_chars);
  std::string text;
  while (text.size() < target) {
    if (!text.empty()) text += ' ';
    text += kWords[rng.Below(kWords.size())];
  }
  // The loop stops at or beyond the target, and the cut makes the length exact, in mid-word if
  // need be: with a target of 6, "CALL OFFICE" becomes "CALL O".
  text.resize(target);
  return text;
}

std::string Digits(Random& rng, unsigned min_digits, unsigned max_digits) {
  static const char kChars[] = "0123456789-";
  const unsigned n = rng.Between(min_digits, max_digits);
  std::string digits;
  // The size less one leaves out the terminating zero, so 11 characters can be drawn.
  for (unsigned i = 0; i < n; ++i) digits += kChars[rng.Below(sizeof(kChars) - 1)];
  return digits;
}

// Exact word counts of the first fragment, so that damage marks only words that exist.
unsigned AlphaWords(std::size_t chars) { return chars <= 2 ? 2 : 2 + static_cast<unsigned>((chars - 2 + 2) / 3); }
// Rounds up to words of 21 bits. 30 digits with 2 header bits are 122 bits and take 6 words; with
// 10 header bits they are 130 bits and take 7.
unsigned NumericWords(std::size_t digits, unsigned header_bits) {
  return static_cast<unsigned>((header_bits + 4 * digits + 20) / 21);
}
// 40 bytes are 320 bits, which round up to 16 words, 18 with the 2 added.
unsigned BinaryWords(std::size_t bytes) { return 2 + static_cast<unsigned>((8 * bytes + 20) / 21); }

constexpr unsigned kPhaseWords = 86;  // words 2..87 for vectors and messages, minus headroom
constexpr unsigned kAhead = 40;       // frames ahead for which words are reserved

class Generator {
 public:
  explicit Generator(const TrafficOptions& o) : m_options(o), m_rng(o.seed ^ 0x5EED5EED5EEDull) {
    // Keeps source indexes within 0..63 and the argument of Below above zero, whatever a caller
    // passes.
    m_sources = o.sources < 1 ? 1 : (o.sources > 64 ? 64 : o.sources);
    m_numbers.assign(m_sources, 0);
    for (auto& frame : m_used) frame.fill(0);
  }

  // Holds one open frame at a time: after frame f is filled, TakeCompleted yields frame f-1, so
  // memory does not grow with the length of the run. The span given to sink points into a buffer
  // that is reused, so sink must use or copy the words before it returns.
  TrafficSummary Run(const std::function<void(std::span<const std::uint32_t>)>& sink) {
    Stream stream;
    std::vector<std::uint32_t> words;
    stream.Raw(PartIdPacket());
    for (std::uint64_t f = 0; f < m_options.frames; ++f) {
      const auto number = static_cast<std::uint8_t>(f & 0x7F);
      FrameBuilder& frame = stream.Frame(number);
      FillFrame(f, number, frame);
      words.clear();
      stream.TakeCompleted(words);
      Emit(words, sink);
    }
    // Brings the last frame and any fragments due after it. Those extra frames count in the
    // summary's words but not in its frames.
    words = stream.Words();
    Emit(words, sink);
    return m_summary;
  }

 private:
  void Emit(const std::vector<std::uint32_t>& words,
            const std::function<void(std::span<const std::uint32_t>)>& sink) {
    if (words.empty()) return;
    m_summary.words += words.size();
    sink(words);
  }

  Address SourceAddress(unsigned source) const {
    // Every fifth source with an even index has a long address.
    if (source % 5 == 4 && source % 2 == 0) return Address::Long(static_cast<std::uint8_t>(source));
    return Address::Short(static_cast<std::uint8_t>(source));
  }

  // Words a message takes in its phase: addresses, vectors and the message words.
  bool Reserve(std::uint64_t frame, Phase phase, unsigned words) {
    // The slot is shared by frames 40 apart, so a reservation may reach less than kAhead frames
    // ahead. A refusal leaves the count unchanged.
    unsigned& used = m_used[frame % kAhead][static_cast<int>(phase)];
    if (used + words > kPhaseWords) return false;
    used += words;
    return true;
  }

  // Call it after the space has been reserved: it counts damaged words at once, and a message
  // dropped later would still be in the summary. A rate of 0 damages no word, 1000 damages each
  // one.
  MessageOptions Options(Phase phase, unsigned words) {
    MessageOptions o;
    o.phase = phase;
    for (unsigned w = 0; w < words; ++w) {
      if (m_rng.Below(1000) < m_options.damage_per_mille) {
        o.error_words.push_back(w);
        o.flips.push_back({w, m_rng.Below(21)});
        ++m_summary.damaged_words;
      }
    }
    return o;
  }

  // Counts 1 to 63 and then 0 for each source separately. Callers reserve space first, so a
  // dropped message leaves no gap in the numbers.
  std::uint8_t NextNumber(unsigned source) {
    m_numbers[source] = static_cast<std::uint8_t>((m_numbers[source] + 1) & 0x3F);
    return m_numbers[source];
  }

  void FillFrame(std::uint64_t f, std::uint8_t number, FrameBuilder& frame) {
    // Clears the slot of frame f-1, which next stands for frame f+39. The slot of f itself must
    // stay, since fragments begun in earlier frames may have reserved words in it.
    m_used[(f + kAhead - 1) % kAhead].fill(0);  // the slot that falls out of the window
    if (f % 64 == 17) frame.BlockInfo(1, static_cast<std::uint16_t>(m_rng.Below(0x4000)));
    // Group messages announced two frames ago.
    for (auto it = m_groups.begin(); it != m_groups.end();) {
      // Runs before the random messages, so a promised group call gets its space first. If the
      // phase is full the call is dropped, and the entry is erased either way, which frees the
      // temporary address.
      if (it->frame == f) {
        std::string text = Text(m_rng, 10, 60);
        const unsigned words = AlphaWords(text.size());
        if (Reserve(f, it->phase, words + 2)) {
          frame.Alpha(Address::Temporary(it->temp), text, Options(it->phase, words));
          ++m_summary.group_calls;
          ++m_summary.alpha;
        }
        it = m_groups.erase(it);
      } else {
        ++it;
      }
    }
    const unsigned count = m_rng.Below(5);  // 0..4 messages, 2 on average
    for (unsigned i = 0; i < count; ++i) AddMessage(f, number, frame);
  }

  // Makes one attempt at a message; when its phase has no room it returns and nothing is sent in
  // its place. The limits on roll give 45% plain alphanumeric, 20% numeric, 8% short, 7% address
  // only, 5% binary, 8% fragmented and 7% group calls.
  void AddMessage(std::uint64_t f, std::uint8_t number, FrameBuilder& frame) {
    const unsigned source = m_rng.Below(m_sources);
    const Address address = SourceAddress(source);
    // For a long address with message words this is one more than needed, as the first message
    // word sits in the second vector word.
    const unsigned address_words = address.kind == AddressKind::Long ? 4 : 2;  // address and vector
    const auto phase = static_cast<Phase>(m_rng.Below(4));
    const unsigned roll = m_rng.Below(100);
    if (roll < 45) {
      std::string text = Text(m_rng, 1, 90);
      const unsigned words = AlphaWords(text.size());
      if (!Reserve(f, phase, words + address_words)) return;
      MessageOptions o = Options(phase, words);
      o.message_number = NextNumber(source);
      frame.Alpha(address, text, o);
      ++m_summary.alpha;
    } else if (roll < 65) {
      std::string digits = Digits(m_rng, 3, 30);
      const unsigned kind = m_rng.Below(10);
      // Eight kinds in ten are plain, one special, one numbered; the numbered form has 10 header
      // bits in place of 2.
      const unsigned words = NumericWords(digits.size(), kind == 9 ? 10 : 2);
      if (!Reserve(f, phase, words + address_words)) return;
      MessageOptions o = Options(phase, words);
      if (kind < 8) frame.Numeric(address, digits, o);
      else if (kind == 8) frame.SpecialNumeric(address, digits, o);
      else {
        o.message_number = NextNumber(source);
        frame.NumberedNumeric(address, digits, o);
      }
      ++m_summary.numeric;
    } else if (roll < 73) {
      if (!Reserve(f, phase, address_words)) return;
      frame.ShortDigits(address, Digits(m_rng, 1, address.kind == AddressKind::Long ? 8 : 3), {.phase = phase});
      ++m_summary.short_messages;
    } else if (roll < 80) {
      if (!Reserve(f, phase, 1)) return;
      frame.AddressOnly(address, {.phase = phase});
      ++m_summary.address_only;
    } else if (roll < 85) {
      std::vector<std::uint16_t> bytes(m_rng.Between(1, 40));
      for (auto& b : bytes) b = static_cast<std::uint16_t>(m_rng.Below(256));
      const unsigned words = BinaryWords(bytes.size());
      if (!Reserve(f, phase, words + address_words)) return;
      MessageOptions o = Options(phase, words);
      o.message_number = NextNumber(source);
      frame.Binary(address, bytes, 8, 0, o);
      ++m_summary.binary;
    } else if (roll < 93) {
      // A long alphanumeric message in fragments of at most `split` words, `gap` frames apart.
      std::string text = Text(m_rng, 120, 300);
      const unsigned split = m_rng.Between(10, 20);
      const unsigned gap = m_rng.Between(1, 3);
      const unsigned first = AlphaCapacity(split, kFirstFragment);
      const unsigned later = AlphaCapacity(split, 0);
      // One first fragment plus the rest rounded up. If first were 20 and later 25, 120 characters
      // would need 1 + (100 + 24) / 25 = 5 fragments.
      const unsigned fragments = 1 + (text.size() > first ? (static_cast<unsigned>(text.size()) - first + later - 1) / later : 0);
      // Keeps the last fragment, at f + (fragments - 1) * gap, inside the window that m_used
      // covers.
      if (fragments * gap >= kAhead - 1 || address.kind == AddressKind::Long) return;
      for (unsigned k = 0; k < fragments; ++k) {
        // All frames are checked before any is reserved, so a refusal halfway leaves no words
        // booked for a message that is not sent.
        if (!Fits(f + k * gap, phase, split + address_words)) return;
      }
      for (unsigned k = 0; k < fragments; ++k) Reserve(f + k * gap, phase, split + address_words);
      MessageOptions o = Options(phase, split);
      o.message_number = NextNumber(source);
      o.max_fragment_words = split;
      // Must be the gap used for the reservations above, or the fragments would arrive in frames
      // where no room was kept.
      o.frame_gap = gap;
      frame.Alpha(address, text, o);
      // Also counted as alphanumeric on the next line, so fragmented is a part of alpha and not an
      // addition to it.
      ++m_summary.fragmented;
      ++m_summary.alpha;
    } else {
      // Group call: the source is told to listen on a temporary address two frames on.
      if (!Reserve(f, phase, address_words)) return;
      const auto temp = static_cast<std::uint8_t>(m_rng.Below(16));
      for (const Group& g : m_groups) {
        // A temporary address already announced and still waiting for its call is not given out
        // again.
        if (g.temp == temp) return;
      }
      // The frame number wraps at 128, so frame 127 announces frame 1, while m_groups keeps the
      // unwrapped f + 2.
      frame.TempAssign(address, temp, static_cast<std::uint8_t>((number + 2) & 0x7F), {.phase = phase});
      m_groups.push_back({f + 2, temp, phase});
    }
  }

  bool Fits(std::uint64_t frame, Phase phase, unsigned words) const {
    return m_used[frame % kAhead][static_cast<int>(phase)] + words <= kPhaseWords;
  }

  struct Group {
    std::uint64_t frame;
    std::uint8_t temp;
    Phase phase;
  };

  TrafficOptions m_options;
  Random m_rng;
  unsigned m_sources = 1;
  std::vector<std::uint8_t> m_numbers;
  std::array<std::array<unsigned, 4>, kAhead> m_used{};
  std::vector<Group> m_groups;
  TrafficSummary m_summary;
};

}  // namespace

TrafficSummary GenerateTraffic(const TrafficOptions& options,
                               const std::function<void(std::span<const std::uint32_t>)>& sink) {
  Generator generator(options);
  TrafficSummary summary = generator.Run(sink);
  summary.frames = options.frames;
  return summary;
}

}  // namespace flexgen

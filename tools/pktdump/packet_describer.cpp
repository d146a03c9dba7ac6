// Field-by-field description of packet words for pktdump.
#include "packet_describer.h"

#include <cstdio>

namespace pktdump {
namespace {

// Turns a packet word into one line by its top byte: Describe picks the kind, and address and word
// packets go on to Address and Word. Those two share a PhaseRun, chosen by bits 21 and 22, in
// which addresses record the vectors they expect and later words use them up. Words must therefore
// be passed in stream order, since the same bits may read as a vector, a second vector or message
// content depending on what came before. The other kinds leave that state alone.
constexpr const char* kVectorNames[8] = {"secure",          "short-instruction", "short-message",
                                         "standard-numeric", "special-numeric",   "alphanumeric",
                                         "binary",          "numbered-numeric"};

std::string Hex(std::uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

char PhaseLetter(std::uint32_t word) { return static_cast<char>('A' + ((word >> 21) & 3u)); }
bool ErrorFlag(std::uint32_t word) { return (word >> 23) & 1u; }

// Phase and error columns show '-' for kinds that use those bits otherwise, as a status word does
// with bit 23. The kind is padded to 22 characters, enough for "word 87 second-vector", so the
// fields line up below pktdump's heading.
std::string Head(std::uint32_t word, const std::string& kind, bool phased) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X  %-22s %c %c  ", word, kind.c_str(), phased ? PhaseLetter(word) : '-',
                phased && ErrorFlag(word) ? 'E' : '-');
  return buf;
}

}  // namespace

std::string DescribeVector(std::uint32_t info) {
  // The type is in bits 16 to 18, and the fields below it depend on it. For example, 0x050108 has
  // type 5, start 0x08 and length 0x100 >> 7 = 2, giving "alphanumeric start=8 length=2".
  const unsigned type = (info >> 16) & 7u;
  std::string s = kVectorNames[type];
  switch (type) {
    case 0:
    case 5:
    case 6:
      s += " start=" + std::to_string(info & 0x7F) + " length=" + std::to_string((info >> 7) & 0x7F);
      break;
    case 3:
    case 4:
    case 7:
      // These types store the length less one in three bits, so 0 to 7 mean 1 to 8.
      s += " start=" + std::to_string(info & 0x7F) + " length=" + std::to_string(((info >> 7) & 7u) + 1) +
           " check-low=" + Hex((info >> 10) & 0xF, 1);
      break;
    case 2: {
      const unsigned subtype = info & 3u;
      s += " subtype=" + std::to_string(subtype);
      if (subtype == 0) {
        static const char kDigits[] = "0123456789*U -][";
        s += " digits=\"";
        // Digits are four bits each from bit 2 up, the first one lowest: 0x20C84 gives "123". The
        // table has 16 characters, one for each value.
        for (int i = 0; i < 3; ++i) s += kDigits[(info >> (2 + 4 * i)) & 0xF];
        s += "\"";
      } else if (subtype == 1) {
        s += " code=" + std::to_string((info >> 2) & 7u);
      } else if (subtype == 2) {
        s += " code=" + std::to_string((info >> 2) & 7u) + " number=" + std::to_string((info >> 5) & 0x3F) +
             " flag=" + std::to_string((info >> 11) & 1u);
      } else {
        s += " data=" + Hex((info >> 2) & 0xFFF, 3);
      }
      break;
    }
    case 1: {
      const unsigned instruction = info & 7u;
      s += " instruction=" + std::to_string(instruction);
      if (instruction == 0) {
        s += " (temporary address) frame=" + std::to_string((info >> 3) & 0x7F) +
             " temporary=" + std::to_string((info >> 10) & 0xF);
      } else {
        s += " data=" + Hex((info >> 3) & 0x7FF, 3);
      }
      break;
    }
  }
  // Bits 14, 15, 19 and 20 belong to no field read above, so they are shown only when set.
  if (info & 0x18C000) s += " other-bits=" + Hex(info & 0x18C000, 6);
  return s;
}

std::string PacketDescriber::Address(std::uint32_t word, PhaseRun& run) {
  const unsigned vector_word = word & 0x7F;
  const bool no_vector = (word >> 7) & 1u;
  const unsigned index = (word >> 8) & 0xFF;
  const bool is_long = (word >> 20) & 1u;
  std::string s = Head(word, "address", true);
  s += no_vector ? "no-vector" : "vector-word=" + std::to_string(vector_word);
  // Indexes 0x80 to 0x8F stand for temporary addresses 0 to 15. The word 0x0110850A reads as
  // vector-word=10 temporary=5 long.
  if (index >= 0x80 && index <= 0x8F) s += " temporary=" + std::to_string(index - 0x80);
  else s += " index=" + std::to_string(index);
  s += is_long ? " long" : " short";
  if (ErrorFlag(word)) s += " address-flag";
  if ((word >> 16) & 0xF) s += " unused-bits=" + Hex((word >> 16) & 0xF, 1);
  if (!no_vector && vector_word > 87) s += " (vector word past 87: ignored)";
  if (m_roles == Roles::Follow) {
    // The first address after a vector opens a new run and drops whatever the previous one still
    // expected. Message words do not close a run.
    if (!run.run_open) {
      run.run_open = true;
      run.vectors_expected = 0;
      run.awaiting.clear();
    }
    if (!no_vector) {
      // Counted even when the vector word is past 87 and not queued, so the count can exceed the
      // queue and a later vector may find no address waiting.
      ++run.vectors_expected;
      // A temporary address has its long bit cleared by the stack: it takes one vector word.
      const bool temporary = index >= 0x80 && index <= 0x8F;
      if (vector_word <= 87) run.awaiting.push_back({static_cast<std::uint8_t>(vector_word), is_long && !temporary});
    }
  }
  return s;
}

std::string PacketDescriber::Word(std::uint32_t word, PhaseRun& run) {
  const unsigned number = word >> 24;
  const std::uint32_t info = word & 0x1FFFFF;
  const std::string name = "word " + std::to_string(number);
  // Returns before the run state is read or changed.
  if (m_roles == Roles::Ignore) return Head(word, name, true) + "info=" + Hex(info, 6);
  // Tested before the expected vectors, because a long address is counted once but takes two
  // words. The second one leaves the count as it is.
  if (run.second_pending) {
    run.second_pending = false;
    return Head(word, name + " second-vector", true) + "info=" + Hex(info, 6);
  }
  if (run.vectors_expected > 0) {
    --run.vectors_expected;
    run.run_open = false;
    std::string s = Head(word, name + " vector", true) + DescribeVector(info);
    if (run.awaiting.empty()) return s + " (no address awaits it)";
    const Awaiting front = run.awaiting.front();
    // On a mismatch the address stays at the front although the expected count has already
    // dropped. If word 12 arrives while word 10 is awaited, the next vector is compared with 10
    // again.
    if (front.vector_word != number) {
      return s + " (address announced word " + std::to_string(front.vector_word) + ")";
    }
    run.awaiting.pop_front();
    // A vector with its error flag set uses up its address but makes no second word pending, even
    // for a long one.
    if (!ErrorFlag(word) && front.long_address) run.second_pending = true;
    return s;
  }
  return Head(word, name + " message", true) + "info=" + Hex(info, 6);
}

std::string PacketDescriber::Describe(std::uint32_t word) {
  const unsigned id = word >> 24;
  PhaseRun& run = m_phases[(word >> 21) & 3u];
  if (id == 0x00) {
    std::string s = Head(word, "block-information", true);
    s += "function=" + std::to_string((word >> 16) & 7u) + " value=" + Hex(word & 0x3FFF, 4);
    if (ErrorFlag(word)) s += " (error flag: ignored)";
    return s;
  }
  if (id == 0x01) return Address(word, run);
  if (id >= 0x02 && id <= 0x57) return Word(word, run);
  if (id == 0x7F) {
    std::string s = Head(word, "status", false);
    s += "status=" + Hex(word & 0xFFFF, 4);
    if (word & 0x4) s += " end-of-frame";
    s += " frame=" + std::to_string((word >> 16) & 0x7F);
    s += (word >> 23) & 1u ? " valid" : " not-valid";
    return s;
  }
  // Must precede the test for 0x80 and above, which would otherwise take 0xFF as illegal. What
  // reaches the last line is 0x58 to 0x7C.
  if (id == 0xFF) return Head(word, "part-identification", false) + "content=" + Hex(word & 0xFFFFFF, 6);
  if (id == 0x7D || id == 0x7E) return Head(word, "reserved", false) + "content=" + Hex(word & 0xFFFFFF, 6);
  if (id >= 0x80) return Head(word, "illegal", false) + "identifier=" + Hex(id, 2) + " (rejected by the stack)";
  return Head(word, "unused-identifier", false) + "identifier=" + Hex(id, 2) + " (ignored by the stack)";
}

}  // namespace pktdump

// Formatting of pagedecode's output without stream overhead: one buffer, hand-written number and hex output.
#include "message_printer.h"

#include "record_keys.h"

#include <pagestack/message_attributes.h>

#include <algorithm>
#include <cstring>

namespace pagedecode {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr const char* kTypeNames[8] = {"secure",       "instruction", "short",  "numeric",
                                       "special-numeric", "alphanumeric", "binary", "numbered-numeric"};

struct StatusBit {
  BYTE bit;
  const char* word;
};
namespace attr = pagestack::attr;
constexpr StatusBit kStatusBits[] = {
    {attr::kStatusComplete, "complete"},  {attr::kStatusDamaged, "damaged"}, {attr::kStatusSequenceError, "fragment-sequence"},
    {attr::kStatusTimedOut, "timed-out"}, {attr::kStatusExpired, "expired"}, {attr::kStatusIncomplete, "incomplete"}};

// Each byte's two lower-case hex digits, so that one byte costs one two-byte move.
struct HexPairs {
  char pair[256][2];
};
constexpr HexPairs MakeHexPairs() {
  HexPairs t{};
  for (int b = 0; b < 256; ++b) {
    t.pair[b][0] = kHexDigits[b >> 4];
    t.pair[b][1] = kHexDigits[b & 15];
  }
  return t;
}
constexpr HexPairs kHexPairs = MakeHexPairs();

// How a byte appears inside a JSON string: as itself, after a backslash, or as \u00XX.
enum class JsonForm : std::uint8_t { Plain, Backslash, Unicode };
struct JsonForms {
  JsonForm form[256];
};
constexpr JsonForms MakeJsonForms() {
  JsonForms t{};
  for (int c = 0; c < 256; ++c) {
    if (c == '"' || c == '\\') {
      t.form[c] = JsonForm::Backslash;
    } else if (c >= 0x20 && c < 0x7F) {
      t.form[c] = JsonForm::Plain;
    } else {
      t.form[c] = JsonForm::Unicode;
    }
  }
  return t;
}
constexpr JsonForms kJsonForms = MakeJsonForms();
constexpr std::size_t kJsonBytesMax = 6;  // the longest form of one byte

// Writes the bytes' JSON string forms (no quotes) at `out`, which has room for
// kJsonBytesMax * n characters, and returns the end. A local pointer, as the
// buffer's char stores could otherwise alias every member the loop reads.
// Does any of the eight bytes in `v` need escaping (below 0x20, 0x7F and up, '"' or '\\')?
// The zero-byte test (v - 0x01..) & ~v & 0x80.. is exact for "some byte is zero",
// and its variant with 0x20 for "some byte is below 0x20".
constexpr bool AnyNeedsEscape(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  const bool below_space = ((v - kOnes * 0x20) & ~v & kHigh) != 0;
  return below_space || (v & kHigh) != 0 || has_zero(v ^ (kOnes * 0x7F)) || has_zero(v ^ (kOnes * '"')) ||
         has_zero(v ^ (kOnes * '\\'));
}
static_assert(!AnyNeedsEscape(0x2021237E5B5D7A41ull));
static_assert(AnyNeedsEscape(0x4141414141414122ull) && AnyNeedsEscape(0x5C41414141414141ull));
static_assert(AnyNeedsEscape(0x414141417F414141ull) && AnyNeedsEscape(0x41411F4141414141ull));
static_assert(AnyNeedsEscape(0x4141414141418041ull) && AnyNeedsEscape(0x0041414141414141ull));

char* WriteJsonBytes(char* out, const BYTE* bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Text is mostly plain: eight plain bytes at a time go over as they are.
    if (i + 8 <= n) {
      std::uint64_t v;
      std::memcpy(&v, bytes + i, 8);
      if (!AnyNeedsEscape(v)) {
        std::memcpy(out, &v, 8);
        out += 8;
        i += 8;
        continue;
      }
    }
    for (const std::size_t stop = std::min(n, i + 8); i < stop; ++i) {
      const BYTE c = bytes[i];
      switch (kJsonForms.form[c]) {
        case JsonForm::Plain:
          *out++ = static_cast<char>(c);
          break;
        case JsonForm::Backslash:
          out[0] = '\\';
          out[1] = static_cast<char>(c);
          out += 2;
          break;
        case JsonForm::Unicode:
          std::memcpy(out, "\\u00", 4);
          std::memcpy(out + 4, kHexPairs.pair[c], 2);
          out += 6;
          break;
      }
    }
  }
  return out;
}

}  // namespace

const char* TypeName(const BYTE* a);

bool MessagePrinter::Flush() {
  if (m_used > 0 && !m_failed) {
    if (std::fwrite(m_buffer, 1, m_used, m_out) != m_used) m_failed = true;
  }
  m_used = 0;
  if (!m_failed && std::fflush(m_out) != 0) m_failed = true;
  return !m_failed;
}

void MessagePrinter::SetFile(std::string_view name) {
  m_file = name;
  std::string quoted(kJsonBytesMax * name.size() + 2, '\0');
  char* end = quoted.data();
  *end++ = '"';
  end = WriteJsonBytes(end, reinterpret_cast<const BYTE*>(name.data()), name.size());
  *end++ = '"';
  quoted.resize(static_cast<std::size_t>(end - quoted.data()));
  m_file_json = std::move(quoted);
}

void MessagePrinter::PutLong(std::string_view s) {
  while (!s.empty()) {
    if (m_used == sizeof m_buffer) Flush();
    const std::size_t n = std::min(s.size(), sizeof m_buffer - m_used);
    std::memcpy(m_buffer + m_used, s.data(), n);
    m_used += n;
    s.remove_prefix(n);
  }
}

void MessagePrinter::PutUnsigned(std::uint64_t v) {
  // Two digits per division, from the right end of a scratch field.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[20];
  char* p = digits + sizeof digits;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * v, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  const auto n = static_cast<std::size_t>(digits + sizeof digits - p);
  Reserve(n);
  std::memcpy(m_buffer + m_used, p, n);
  m_used += n;
}

void MessagePrinter::PutHex(const BYTE* bytes, std::size_t n) {
  // In pieces that always fit the buffer, so the inner loop needs no checks.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t start = 0; start < n; start += kPiece) {
    const std::size_t count = std::min(kPiece, n - start);
    Reserve(2 * count);
    char* out = m_buffer + m_used;
    for (std::size_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, kHexPairs.pair[bytes[start + i]], 2);
    m_used += 2 * count;
  }
}

void MessagePrinter::PutHex32(std::uint32_t v) {
  Reserve(10);
  m_buffer[m_used++] = '0';
  m_buffer[m_used++] = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) m_buffer[m_used++] = kHexDigits[(v >> shift) & 15];
}

// Bytes as a JSON string: each byte is one character U+0000 to U+00FF.
void MessagePrinter::PutJsonBytes(const BYTE* bytes, std::size_t n) {
  Put('"');
  // In pieces whose longest form always fits the buffer, so the inner loop needs no checks.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t start = 0; start < n; start += kPiece) {
    const std::size_t count = std::min(kPiece, n - start);
    Reserve(kJsonBytesMax * count);
    m_used = static_cast<std::size_t>(WriteJsonBytes(m_buffer + m_used, bytes + start, count) - m_buffer);
  }
  Put('"');
}

void MessagePrinter::PutTextBytes(const BYTE* bytes, std::size_t n) {
  Put('"');
  for (std::size_t i = 0; i < n; ++i) {
    const BYTE c = bytes[i];
    Reserve(4);
    if (c == '"' || c == '\\') {
      m_buffer[m_used++] = '\\';
      m_buffer[m_used++] = static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      m_buffer[m_used++] = static_cast<char>(c);
    } else {
      m_buffer[m_used++] = '\\';
      m_buffer[m_used++] = 'x';
      m_buffer[m_used++] = kHexDigits[c >> 4];
      m_buffer[m_used++] = kHexDigits[c & 15];
    }
  }
  Put('"');
}

void MessagePrinter::PutStatusWords(BYTE status, char separator, bool quoted) {
  bool any = false;
  for (const StatusBit& s : kStatusBits) {
    if ((status & s.bit) == 0) continue;
    if (any) Put(separator);
    if (quoted) Put('"');
    Put(s.word);
    if (quoted) Put('"');
    any = true;
  }
  if (m_cut_by_end) {
    if (any) Put(separator);
    if (quoted) Put('"');
    Put("cut-by-end-of-log");
    if (quoted) Put('"');
    any = true;
  }
  if (!any) {
    if (quoted) Put('"');
    Put("none");
    if (quoted) Put('"');
  }
}

void MessagePrinter::PutErrorText(DWORD code, bool json) {
  char text[512];
  const DWORD n = CVFSGetErrorString(code, text, sizeof text);
  if (json) {
    PutJsonBytes(reinterpret_cast<const BYTE*>(text), n);
  } else {
    PutTextBytes(reinterpret_cast<const BYTE*>(text), n);
  }
}

// A readable name: an address without a vector carries vector type 0 but is no secure message.
const char* TypeName(const pagestack::MessageAttributes& a) {
  const pagestack::VectorType type = a.Type();
  if (type == pagestack::VectorType::Secure && a.FinishedAtOnce()) return "address-only";
  return kTypeNames[static_cast<unsigned>(type)];
}

void MessagePrinter::Message(BYTE id, const BYTE* attributes, const BYTE* text, unsigned length, DWORD get_msg_error) {
  const pagestack::MessageAttributes a(attributes);
  const std::uint64_t index = m_index++;
  if (m_format == Format::JsonLines) {
    Put("{\"index\":");
    PutUnsigned(index);
    Put(",\"file\":");
    Put(m_file_json);
    Put(",\"record\":");
    PutUnsigned(m_record);
    Put(",\"id\":");
    PutUnsigned(id);
    Put(",\"address\":");
    PutUnsigned(a.AddressIndex());
    Put(",\"temporary\":");
    if (a.ToTemporaryAddress()) {
      PutUnsigned(a.TemporaryAddress());
    } else {
      Put("null");
    }
    Put(",\"type\":\"");
    Put(TypeName(a));
    Put("\",\"status\":[");
    PutStatusWords(a.Status(), ',', true);
    Put("],\"chars\":");
    PutJsonBytes(text, length);
    Put(",\"attributes\":\"");
    PutHex(attributes, CVFS_ATTRIBUTE_BYTES);
    Put("\",\"text\":\"");
    PutHex(text, length);
    Put("\"");
    char keys[kRecordKeysMax];
    Put(std::string_view(keys, RecordKeys(keys, attributes, length, get_msg_error)));
    Put(",\"get_msg_error\":");
    PutUnsigned(get_msg_error);
    Put("}\n");
    return;
  }
  PutUnsigned(index);
  Put(' ');
  Put(m_file);
  Put(':');
  PutUnsigned(m_record);
  Put(" addr ");
  PutUnsigned(a.AddressIndex());
  if (a.ToTemporaryAddress()) {
    Put(" temp ");
    PutUnsigned(a.TemporaryAddress());
  }
  Put(' ');
  Put(TypeName(a));
  Put(' ');
  PutStatusWords(a.Status(), ',', false);
  if (a.ErrorWords() != 0) {
    Put(" errors ");
    PutUnsigned(a.ErrorWords());
  }
  if (get_msg_error != 0) {
    Put(" read-error ");
    PutHex32(get_msg_error);
    Put(' ');
    PutErrorText(get_msg_error, false);
  }
  Put(' ');
  PutTextBytes(text, length);
  Put('\n');
}

void MessagePrinter::Event(DWORD kind_value, DWORD value) {
  const auto kind = static_cast<StackEventKind>(kind_value);
  const char* name = kind == StackEventKind::StatusReport ? "status" : kind == StackEventKind::RuntimeEvent ? "runtime" : "control";
  if (m_format == Format::JsonLines) {
    Put("{\"event\":\"");
    Put(name);
    Put("\",\"file\":");
    Put(m_file_json);
    Put(",\"record\":");
    PutUnsigned(m_record);
    Put(",\"value\":");
    PutUnsigned(value);
    if (kind == StackEventKind::RuntimeEvent) {
      Put(",\"text\":");
      PutErrorText(value, true);
    }
    Put("}\n");
    return;
  }
  Put("event ");
  Put(m_file);
  Put(':');
  PutUnsigned(m_record);
  Put(' ');
  Put(name);
  Put(' ');
  PutHex32(value);
  if (kind == StackEventKind::RuntimeEvent) {
    Put(' ');
    PutErrorText(value, false);
  }
  Put('\n');
}

void MessagePrinter::PacketError(std::uint32_t word, DWORD code) {
  if (m_format == Format::JsonLines) {
    Put("{\"event\":\"packet-error\",\"file\":");
    Put(m_file_json);
    Put(",\"record\":");
    PutUnsigned(m_record);
    Put(",\"word\":");
    PutUnsigned(word);
    Put(",\"code\":");
    PutUnsigned(code);
    Put(",\"text\":");
    PutErrorText(code, true);
    Put("}\n");
    return;
  }
  Put("packet-error ");
  Put(m_file);
  Put(':');
  PutUnsigned(m_record);
  Put(' ');
  PutHex32(word);
  Put(' ');
  PutHex32(code);
  Put(' ');
  PutErrorText(code, false);
  Put('\n');
}

}  // namespace pagedecode

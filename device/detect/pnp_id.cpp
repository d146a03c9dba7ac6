// Parsing the serial Plug and Play identification string and checking its checksum.
#include "detect/pnp_id.h"

#include <cstring>

namespace recvdev {

namespace {

// "(", revision, manufacturer, product and ")".
constexpr std::size_t kMinimumLength = 11;
constexpr std::size_t kHeadLength = 10;  // everything of the minimum but the ")"
// The capture is 256 bytes; the count of the original is 16 bits wide, and a
// longer span is refused rather than wrapped.
constexpr std::size_t kMaximumLength = 0xFFFF;
// Two checksum digits and the ")": no field may reach into them.
constexpr std::size_t kTailLength = 3;
constexpr char kSeparator = '\\';
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Reads one optional section that starts at `*cursor` with its backslash.
// Steps over the separator, then scans up to the next backslash, never into
// the last kTailLength characters. `rest` counts the characters from the
// cursor to the ")" inclusive and is kept in step with the cursor.
class SectionReader {
 public:
  SectionReader(const char* cursor, std::size_t rest) : m_cursor(cursor), m_rest(rest) {}

  // True when a section starts here: room for more than the tail, and a backslash.
  bool AtSection() const { return m_rest > kTailLength && *m_cursor == kSeparator; }

  // Stores the separator and the field (copied into `field`, at most
  // `capacity` characters). False when the field is longer than
  // `capacity`, or shorter than `exact` (when not 0), or, with
  // `hex_only`, holds a character other than a hexadecimal digit.
  bool Read(char* separator, char* field, std::size_t capacity, std::size_t exact, bool hex_only) {
    *separator = *m_cursor;
    ++m_cursor;
    --m_rest;
    // An empty field: the next section starts at this backslash.
    if (*m_cursor == kSeparator) return true;
    const std::size_t bound = m_rest - kTailLength;
    std::size_t scanned = 0;
    while (scanned < bound && m_cursor[scanned] != kSeparator) {
      if (hex_only && !IsHexDigit(m_cursor[scanned])) return false;
      ++scanned;
    }
    if (exact != 0 && scanned != exact) return false;
    if (scanned > capacity) return false;
    std::memcpy(field, m_cursor, scanned);
    m_cursor += scanned;
    m_rest -= scanned;
    return true;
  }

  const char* Cursor() const { return m_cursor; }
  std::size_t Rest() const { return m_rest; }

 private:
  const char* m_cursor;
  std::size_t m_rest;
};

}  // namespace

bool ParsePnpId(const char* begin, const char* end, PnpIdRecord& record) {
  std::memset(&record, 0, sizeof record);
  if (begin == nullptr || end == nullptr || end < begin) return false;
  const std::size_t length = static_cast<std::size_t>(end - begin) + 1;
  if (length < kMinimumLength || length > kMaximumLength) return false;

  const char* cursor = begin;
  record.begin_marker[0] = *cursor++;
  std::memcpy(record.revision, cursor, sizeof record.revision);
  cursor += sizeof record.revision;
  std::memcpy(record.manufacturer, cursor, sizeof record.manufacturer);
  cursor += sizeof record.manufacturer;
  std::memcpy(record.product, cursor, sizeof record.product);
  cursor += sizeof record.product;
  std::size_t rest = length - kHeadLength;

  SectionReader sections(cursor, rest);
  if (sections.AtSection()) {
    if (!sections.Read(record.serial_separator, record.serial_number, sizeof record.serial_number,
                       sizeof record.serial_number, true)) {
      return false;
    }
    if (sections.AtSection() &&
        !sections.Read(record.class_separator, record.class_name, sizeof record.class_name, 0, false)) {
      return false;
    }
    if (sections.AtSection() &&
        !sections.Read(record.driver_id_separator, record.driver_id, sizeof record.driver_id, 0, false)) {
      return false;
    }
    if (sections.AtSection() &&
        !sections.Read(record.user_name_separator, record.user_name, sizeof record.user_name, 0, false)) {
      return false;
    }
    // Optional sections demand a checksum.
    if (sections.Rest() != kTailLength) return false;
    cursor = sections.Cursor();
    rest = sections.Rest();
  }

  if (rest == kTailLength) {
    unsigned sum = 0;
    for (const char* c = begin; c < cursor; ++c) sum += static_cast<unsigned char>(*c);
    sum += static_cast<unsigned char>(*end);
    sum &= 0xFFu;
    // Uppercase only: a lowercase digit does not match.
    if (cursor[0] != kHexDigits[sum >> 4] || cursor[1] != kHexDigits[sum & 0xFu]) return false;
    std::memcpy(record.checksum, cursor, sizeof record.checksum);
    rest = 1;
  }
  if (rest != 1) return false;
  record.end_marker[0] = *end;
  return true;
}

}  // namespace recvdev

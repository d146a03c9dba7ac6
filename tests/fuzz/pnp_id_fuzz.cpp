// Fuzz target for the identification parser: any span, as the capture hands it over, parses without reading outside and keeps the format's promises.
#include "detect/pnp_id.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace recvdev;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// What every accepted string must satisfy.
void CheckAccepted(const char* begin, std::size_t length, const PnpIdRecord& record) {
  Require(length >= 11);
  Require(record.begin_marker[0] == begin[0] && record.end_marker[0] == begin[length - 1]);
  Require(std::memcmp(record.manufacturer, begin + 3, 3) == 0 && std::memcmp(record.product, begin + 6, 4) == 0);
  const bool empty_serial = record.serial_number[0] == '\0';
  for (char c : record.serial_number) Require(empty_serial ? c == '\0' : IsHex(c));
  const bool any_section = record.serial_separator[0] != '\0';
  Require(!any_section || record.checksum[0] != '\0');
  if (record.checksum[0] != '\0') {
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (i != length - 3 && i != length - 2) sum += static_cast<unsigned char>(begin[i]);
    }
    static const char kDigits[] = "0123456789ABCDEF";
    Require(record.checksum[0] == kDigits[(sum >> 4) & 0xF] && record.checksum[1] == kDigits[sum & 0xF]);
    Require(std::memcmp(record.checksum, begin + length - 3, 2) == 0);
  } else {
    Require(length == 11);
  }
}

void ParseSpan(const char* begin, std::size_t length) {
  PnpIdRecord record;
  if (ParsePnpId(begin, begin + length - 1, record)) CheckAccepted(begin, length, record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A buffer of exactly the input's size, so a read past its end is caught.
  std::unique_ptr<char[]> buffer(new char[size]);
  std::memcpy(buffer.get(), data, size);
  ParseSpan(buffer.get(), size);

  // The span the capture would find: the first "(" and the first ")" after
  // it, within the 256 bytes captured.
  const std::size_t captured = size < 256 ? size : 256;
  const char* open = static_cast<const char*>(std::memchr(buffer.get(), '(', captured));
  if (open != nullptr) {
    const std::size_t left = captured - static_cast<std::size_t>(open - buffer.get());
    const char* close = static_cast<const char*>(std::memchr(open, ')', left));
    if (close != nullptr) ParseSpan(open, static_cast<std::size_t>(close - open) + 1);
  }
  return 0;
}

// The receiver's serial Plug and Play identification string.
#include "pnp_id.h"

#include <cstdio>

namespace rxemu {

namespace {
// Plug and Play revision 1.00 in the string's two six-bit characters.
constexpr char kRevision[] = "\x01\x24";
constexpr char kHex[] = "0123456789ABCDEF";
}  // namespace

std::uint8_t PnpChecksum(std::string_view body_without_end) {
  unsigned sum = ')';
  for (char c : body_without_end) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::string BuildPnpId(const PnpIdFields& fields, IdChecksum checksum) {
  std::string id = "(";
  id += kRevision;
  id += fields.manufacturer;
  id += fields.product;
  id += '\\';
  id += fields.serial;
  id += "\\\\\\";  // class and driver ID empty, then the user name's separator
  id += fields.user_name;
  std::uint8_t sum = PnpChecksum(id);
  if (checksum == IdChecksum::OffByOne) sum = static_cast<std::uint8_t>(sum + 1);
  id += kHex[sum >> 4];
  id += kHex[sum & 0x0F];
  id += ')';
  return id;
}

std::string SerialText(std::uint32_t serial) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
  return text;
}

}  // namespace rxemu

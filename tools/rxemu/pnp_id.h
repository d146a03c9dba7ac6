// The receiver's serial Plug and Play identification string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rxemu {

enum class IdChecksum : std::uint8_t { Correct, OffByOne };

struct PnpIdFields {
  std::string manufacturer = "CVN";   // 3 characters
  std::string product = "0400";       // 4 characters
  std::string serial = "0012AB34";    // 8 hexadecimal digits
  std::string user_name = "FLEX Paging Receiver";
};

// The checksum of an identification string from "(" to the character before
// the two checksum digits, plus the ")": the sum modulo 256.
std::uint8_t PnpChecksum(std::string_view body_without_end);

// "(" revision, manufacturer, product, "\" serial, empty class and driver
// ID, "\" user name, checksum in uppercase hexadecimal, ")".
std::string BuildPnpId(const PnpIdFields& fields, IdChecksum checksum = IdChecksum::Correct);

// Eight uppercase hexadecimal digits.
std::string SerialText(std::uint32_t serial);

}  // namespace rxemu

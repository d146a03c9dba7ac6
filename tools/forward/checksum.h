// CRC-32 (the zlib polynomial) over spool records, to tell a whole record from one a crash cut short.
#pragma once

#include <cstddef>
#include <cstdint>

namespace forward {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace forward

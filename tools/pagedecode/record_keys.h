// The message record's kind and error keys for pagedecode's JSON lines, judged as the device module judges them.
#pragma once

#include <winplat/types.h>

#include <cstddef>

namespace pagedecode {

// Longest text RecordKeys writes.
inline constexpr std::size_t kRecordKeysMax = 128;

// Writes `,"kind":"...","kind_number":N,"error":"...","error_indicator":N`
// for a message with these 14 attribute bytes, `length` characters and the
// read's last error (0, or the failed signature check, which delivers the
// message as damaged) into `out`; returns the characters written.
std::size_t RecordKeys(char (&out)[kRecordKeysMax], const BYTE* attributes, unsigned length, DWORD get_msg_error);

}  // namespace pagedecode

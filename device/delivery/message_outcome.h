// How a finished message is judged: its category, error indicator and message kind.
#pragma once

#include "delivery/reception_statistics.h"

#include <winplat/types.h>

namespace recvdev {

enum class SignatureCheck { Passed, Failed };

struct MessageOutcome {
  MessageCategory category;
  DWORD indicator;  // the record's error indicator
};

inline constexpr DWORD kIndicatorDamaged = 0xFFFF;

// From the stack's 14 attribute bytes: byte 11 counts the words that arrived
// with errors, byte 10 holds the status bits. Errors take precedence over an
// incomplete message, and both over a protocol error.
MessageOutcome ClassifyMessage(const BYTE attributes[14], SignatureCheck signature);

// The record's kind for a vector type (attribute byte 8 bits 5 to 7):
// 1 numeric, 2 alphanumeric, 0 any other.
DWORD MessageKindOf(BYTE vector_type);

}  // namespace recvdev

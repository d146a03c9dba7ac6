// How a finished message is judged: its category, error indicator and message kind.
#pragma once

#include "delivery/reception_statistics.h"

#include <pagestack/message_attributes.h>
#include <recvdev/recvdev.h>
#include <winplat/types.h>

namespace recvdev {

enum class SignatureCheck { Passed, Failed };

struct MessageOutcome {
  MessageCategory category;
  DWORD indicator;  // the record's error indicator
};

inline constexpr DWORD kIndicatorDamaged = 0xFFFF;

// From the stack's 14 attribute bytes: the words that arrived with errors,
// then the status bits. Errors take precedence over an incomplete message,
// and both over a protocol error.
MessageOutcome ClassifyMessage(const BYTE attributes[14], SignatureCheck signature);

// The record's kind (a tagWIRELESS_KIND) for a vector type.
DWORD MessageKindOf(pagestack::VectorType vector_type);

}  // namespace recvdev

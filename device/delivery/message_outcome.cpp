// Message outcome: category and error indicator from the attributes, kind from the vector type.
#include "delivery/message_outcome.h"

namespace recvdev {

namespace {

constexpr BYTE kIncompleteBits = 0x3C;  // fragment sequence, timed out, expired, flushed early
constexpr BYTE kDamagedBit = 0x40;

}  // namespace

MessageOutcome ClassifyMessage(const BYTE attributes[14], SignatureCheck signature) {
  const BYTE status = attributes[10];
  const BYTE error_words = attributes[11];
  if (error_words != 0) return {MessageCategory::ReceptionErrors, error_words};
  if (status & kIncompleteBits) return {MessageCategory::Incomplete, kIndicatorDamaged};
  if ((status & kDamagedBit) || signature == SignatureCheck::Failed) {
    return {MessageCategory::ProtocolError, kIndicatorDamaged};
  }
  return {MessageCategory::Good, 0};
}

DWORD MessageKindOf(BYTE vector_type) {
  switch (vector_type) {
    case 3:
    case 4:
    case 7:
      return 1;
    case 5:
    case 0:
      return 2;
    default:
      return 0;
  }
}

}  // namespace recvdev

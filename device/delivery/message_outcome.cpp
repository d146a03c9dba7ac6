// Message outcome: category and error indicator from the attributes, kind from the vector type.
#include "delivery/message_outcome.h"

namespace recvdev {

namespace {

namespace attr = pagestack::attr;

constexpr BYTE kIncompleteBits =
    attr::kStatusSequenceError | attr::kStatusTimedOut | attr::kStatusExpired | attr::kStatusIncomplete;

}  // namespace

MessageOutcome ClassifyMessage(const BYTE attributes[14], SignatureCheck signature) {
  const pagestack::MessageAttributes record(attributes);
  const BYTE status = record.Status();
  const BYTE error_words = record.ErrorWords();
  if (error_words != 0) return {MessageCategory::ReceptionErrors, error_words};
  if (status & kIncompleteBits) return {MessageCategory::Incomplete, kIndicatorDamaged};
  if ((status & attr::kStatusDamaged) || signature == SignatureCheck::Failed) {
    return {MessageCategory::ProtocolError, kIndicatorDamaged};
  }
  return {MessageCategory::Good, 0};
}

DWORD MessageKindOf(pagestack::VectorType vector_type) {
  using pagestack::VectorType;
  switch (vector_type) {
    case VectorType::StandardNumeric:
    case VectorType::SpecialNumeric:
    case VectorType::NumberedNumeric:
      return WIRELESS_KIND_NUMERIC;
    case VectorType::Alphanumeric:
    case VectorType::Secure:
      return WIRELESS_KIND_ALPHANUMERIC;
    default:
      return WIRELESS_KIND_OTHER;
  }
}

}  // namespace recvdev

// The message record's kind and error keys for pagedecode.
#include "record_keys.h"

#include "delivery/message_outcome.h"

#include <message_record.h>
#include <pagestack/message_attributes.h>
#include <pagestack/pagestack.h>

#include <cstdio>

namespace pagedecode {

std::size_t RecordKeys(char (&out)[kRecordKeysMax], const BYTE* attributes, unsigned length, DWORD get_msg_error) {
  const pagestack::MessageAttributes a(attributes);
  const recvdev::MessageOutcome outcome = recvdev::ClassifyMessage(
      attributes, get_msg_error == CVFS_ERR_SIGNATURE ? recvdev::SignatureCheck::Failed : recvdev::SignatureCheck::Passed);
  tagWIRELESS_MESSINFO info{};
  info.length = length;
  info.kind = recvdev::MessageKindOf(a.Type());
  info.error_indicator = outcome.indicator;
  const int n = std::snprintf(out, sizeof out, ",\"kind\":\"%s\",\"kind_number\":%u,\"error\":\"%s\",\"error_indicator\":%u",
                              msgrecord::KindWord(info), static_cast<unsigned>(info.kind),
                              msgrecord::ErrorWord(info.error_indicator), static_cast<unsigned>(info.error_indicator));
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace pagedecode

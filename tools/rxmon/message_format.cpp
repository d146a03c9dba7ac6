// Formatting of delivered messages for rxmon's output.
#include "message_format.h"

#include <json_text.h>

#include <cstdio>

namespace rxmon {

namespace {

// Turns a delivered message and its record into one output line, either readable text or a JSON
// object. FormatMessage builds the fixed fields in a bounded buffer and appends the message text
// through the escaping helpers, whose output is plain ASCII without raw line breaks.
constexpr DWORD kIncomplete = 0xFFFF;

std::string EscapedText(const BYTE* text, DWORD length) {
  std::string out;
  msgrecord::AppendQuotedText(out, std::string_view(reinterpret_cast<const char*>(text), length));
  return out;
}

std::string JsonString(const BYTE* text, DWORD length) {
  std::string out;
  msgrecord::AppendJsonString(out, std::string_view(reinterpret_cast<const char*>(text), length));
  return out;
}

std::string JsonTime(std::string_view time) {
  return JsonString(reinterpret_cast<const BYTE*>(time.data()), static_cast<DWORD>(time.size()));
}

}  // namespace

const char* KindName(DWORD kind) {
  switch (kind) {
    case WIRELESS_KIND_NUMERIC: return "numeric";
    case WIRELESS_KIND_ALPHANUMERIC: return "alpha";
    default: return "other";
  }
}

// Zero and 0xFFFF are special values and are tested first; the rest is printed as a count, so 3
// gives errors=3.
std::string IndicatorText(DWORD indicator) {
  if (indicator == 0) return "ok";
  if (indicator == kIncomplete) return "incomplete";
  return "errors=" + std::to_string(indicator);
}

std::string LocalTimeText(const msgrecord::ReceiveTime& time) {
  // The ISO form's date and time with a space between them, its zone left off.
  const std::string iso = msgrecord::FormatReceiveTime(time);
  return iso.substr(0, 10) + " " + iso.substr(11, 12);
}

std::string FormatMessage(OutputFormat format, const msgrecord::DeliveredMessage& message) {
  if (format == OutputFormat::JsonLines) return msgrecord::MessageRecordJson(message);
  const tagWIRELESS_MESSINFO& info = message.info;
  char numbers[256];
  std::snprintf(numbers, sizeof numbers, "source %-22s  %-7s  %-10s  ",
                msgrecord::SourceText(info.source_primary, info.source_secondary).c_str(), KindName(info.kind),
                IndicatorText(info.error_indicator).c_str());
  std::string line = LocalTimeText(message.received) + "  " + numbers +
                     EscapedText(reinterpret_cast<const BYTE*>(message.text.data()),
                                 static_cast<DWORD>(message.text.size()));
  if (message.network_time) line += "  net " + msgrecord::FormatNetworkTime(*message.network_time);
  if (message.repeat) line += "  repeat";
  return line;
}

std::string FormatStatus(OutputFormat format, std::string_view time, std::string_view kind, std::string_view text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
  const DWORD length = static_cast<DWORD>(text.size());
  if (format == OutputFormat::Text) {
    return std::string(time) + "  status  " + std::string(kind) + "  " + EscapedText(bytes, length);
  }
  return "{\"time\":" + JsonTime(time) + ",\"status\":" + JsonTime(kind) + ",\"text\":" + JsonString(bytes, length) + "}";
}

void Tally::Count(const tagWIRELESS_MESSINFO& info) {
  ++messages;
  if (info.error_indicator == 0) {
    ++ok;
  } else if (info.error_indicator == kIncomplete) {
    ++incomplete;
  } else {
    ++with_errors;
  }
}

std::string FormatTally(OutputFormat format, std::string_view time, const Tally& tally) {
  const BYTE* receiver = reinterpret_cast<const BYTE*>(tally.receiver.data());
  const DWORD length = static_cast<DWORD>(tally.receiver.size());
  char counts[160];
  if (format == OutputFormat::Text) {
    std::snprintf(counts, sizeof counts, "  statistics  %lu messages: %lu ok, %lu with errors, %lu incomplete  receiver ",
                  tally.messages, tally.ok, tally.with_errors, tally.incomplete);
    return std::string(time) + counts + EscapedText(receiver, length);
  }
  std::snprintf(counts, sizeof counts,
                ",\"statistics\":{\"messages\":%lu,\"ok\":%lu,\"errors\":%lu,\"incomplete\":%lu},\"receiver\":",
                tally.messages, tally.ok, tally.with_errors, tally.incomplete);
  return "{\"time\":" + JsonTime(time) + counts + JsonString(receiver, length) + "}";
}

}  // namespace rxmon

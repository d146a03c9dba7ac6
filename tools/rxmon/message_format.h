// How rxmon prints a delivered message: one readable line, or one JSON object per line.
#pragma once

#include <message_record.h>
#include <recvdev/recvdev.h>

#include <string>
#include <string_view>

namespace rxmon {

enum class OutputFormat { Text, JsonLines };

// Text: the local receive time ("2026-12-22 04:10:00.123"), source
// (msgrecord::SourceText), kind, indicator and the text in double quotes with
// every byte outside 0x20-0x7E, the quote and the backslash escaped; then
// "net" and the network time when known, and "repeat" for a repeat. JSON
// lines: the message record (message_record.h). No trailing newline.
std::string FormatMessage(OutputFormat format, const msgrecord::DeliveredMessage& message);
// The local time of `time` as text lines print it.
std::string LocalTimeText(const msgrecord::ReceiveTime& time);

// A status change of the receiver (`kind` "receiver" or "fatal", see
// status_watch.h) as a record of its own. Text: time, "status", the kind
// and the text in double quotes (rxmon prints status records only as JSON
// lines). JSON lines: {"time", "status": kind,
// "text"}; messages never carry a "status" field.
std::string FormatStatus(OutputFormat format, std::string_view time, std::string_view kind, std::string_view text);

// What rxmon has delivered so far, and the receiver's last tray tip.
struct Tally {
  unsigned long messages = 0;
  unsigned long ok = 0;
  unsigned long with_errors = 0;
  unsigned long incomplete = 0;
  std::string receiver;
  void Count(const tagWIRELESS_MESSINFO& info);
};
// Text: time, "statistics", the four counts and the receiver. JSON lines:
// {"time", "statistics": {"messages", "ok", "errors", "incomplete"},
// "receiver"}.
std::string FormatTally(OutputFormat format, std::string_view time, const Tally& tally);

// "numeric", "alpha" or "other".
const char* KindName(DWORD kind);
// "ok", "incomplete" (0xFFFF) or "errors=N".
std::string IndicatorText(DWORD indicator);

}  // namespace rxmon

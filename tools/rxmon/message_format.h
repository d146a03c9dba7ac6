// How rxmon prints a delivered message: one readable line, or one JSON object per line.
#pragma once

#include <recvdev/recvdev.h>

#include <string>
#include <string_view>

namespace rxmon {

enum class OutputFormat { Text, JsonLines };

// `time` is the local arrival time as the caller stamps it ("2026-12-22 04:10:00").
// The text is `length` bytes and not terminated. Text: time, source, kind,
// indicator and the text in double quotes with every byte outside 0x20-0x7E,
// the quote and the backslash escaped. JSON lines: the record's seven fields,
// the text as a JSON string (bytes above 0x7E as \u00XX, so the line is
// plain ASCII) and as lowercase hex. No trailing newline.
std::string FormatMessage(OutputFormat format, std::string_view time, const BYTE* text,
                          const tagWIRELESS_MESSINFO& info);

// "numeric", "alpha" or "other".
const char* KindName(DWORD kind);
// "ok", "incomplete" (0xFFFF) or "errors=N".
std::string IndicatorText(DWORD indicator);

}  // namespace rxmon

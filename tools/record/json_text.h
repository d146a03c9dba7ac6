// JSON string and hex forms of raw bytes, shared by the record and the tools' other JSON lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace msgrecord {

// Appends `bytes` as a quoted JSON string. Each byte stands for the code
// point of its value (U+0000 to U+00FF), so any byte sequence, valid UTF-8 or
// not, gives valid JSON; bytes outside 0x20-0x7E are written as \u00XX (the
// usual short escapes for \n, \r, \t), so the line stays plain ASCII.
void AppendJsonString(std::string& out, std::string_view bytes);
// Appends `bytes` in double quotes as text lines show them: the same short
// escapes, and \xHH for the other bytes outside 0x20-0x7E.
void AppendQuotedText(std::string& out, std::string_view bytes);
// Appends the bytes as lowercase hex, two digits each, no quotes.
void AppendHex(std::string& out, std::string_view bytes);

}  // namespace msgrecord

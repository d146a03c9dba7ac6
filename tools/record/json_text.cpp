// JSON string and hex forms of raw bytes.
#include "json_text.h"

namespace msgrecord {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

enum class Form { Json, Text };

void AppendQuoted(std::string& out, std::string_view bytes, Form form) {
  out += '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else {
          out += form == Form::Json ? "\\u00" : "\\x";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 0x0F];
        }
    }
  }
  out += '"';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) { AppendQuoted(out, bytes, Form::Json); }

void AppendQuotedText(std::string& out, std::string_view bytes) { AppendQuoted(out, bytes, Form::Text); }

void AppendHex(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
  }
}

}  // namespace msgrecord

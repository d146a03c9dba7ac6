// Formatting of delivered messages for rxmon's output.
#include "message_format.h"

#include <cstdio>

namespace rxmon {

namespace {

constexpr DWORD kIncomplete = 0xFFFF;

void AppendHexByte(std::string& out, BYTE byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

std::string EscapedText(const BYTE* text, DWORD length) {
  std::string out = "\"";
  for (DWORD i = 0; i < length; ++i) {
    const BYTE c = text[i];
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
          out += "\\x";
          AppendHexByte(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonString(const BYTE* text, DWORD length) {
  std::string out = "\"";
  for (DWORD i = 0; i < length; ++i) {
    const BYTE c = text[i];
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
          // Bytes, not characters: each stands for the code point of its value.
          out += "\\u00";
          AppendHexByte(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonTime(std::string_view time) {
  std::string out = "\"";
  for (char c : time) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

const char* KindName(DWORD kind) {
  switch (kind) {
    case WIRELESS_KIND_NUMERIC: return "numeric";
    case WIRELESS_KIND_ALPHANUMERIC: return "alpha";
    default: return "other";
  }
}

std::string IndicatorText(DWORD indicator) {
  if (indicator == 0) return "ok";
  if (indicator == kIncomplete) return "incomplete";
  return "errors=" + std::to_string(indicator);
}

std::string SourceText(DWORD primary, DWORD secondary) {
  char text[64];
  std::snprintf(text, sizeof text, "%u/%u (%06X/%06X)", static_cast<unsigned>(primary), static_cast<unsigned>(secondary),
                static_cast<unsigned>(primary), static_cast<unsigned>(secondary));
  return text;
}

std::string FormatMessage(OutputFormat format, std::string_view time, const BYTE* text,
                          const tagWIRELESS_MESSINFO& info) {
  const DWORD length = text != nullptr ? info.length : 0;
  char numbers[256];
  if (format == OutputFormat::Text) {
    std::snprintf(numbers, sizeof numbers, "source %-22s  %-7s  %-10s  ",
                  SourceText(info.source_primary, info.source_secondary).c_str(), KindName(info.kind),
                  IndicatorText(info.error_indicator).c_str());
    return std::string(time) + "  " + numbers + EscapedText(text, length);
  }
  std::snprintf(numbers, sizeof numbers,
                ",\"size\":%u,\"length\":%u,\"kind\":%u,\"source_primary\":%u,\"source_secondary\":%u,"
                "\"source\":\"%s\",\"error_indicator\":%u,\"reserved\":%u,\"text\":",
                static_cast<unsigned>(info.size), static_cast<unsigned>(info.length), static_cast<unsigned>(info.kind),
                static_cast<unsigned>(info.source_primary), static_cast<unsigned>(info.source_secondary),
                SourceText(info.source_primary, info.source_secondary).c_str(),
                static_cast<unsigned>(info.error_indicator), static_cast<unsigned>(info.reserved));
  std::string hex;
  for (DWORD i = 0; i < length; ++i) AppendHexByte(hex, text[i]);
  return "{\"time\":" + JsonTime(time) + numbers + JsonString(text, length) + ",\"hex\":\"" + hex + "\"}";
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

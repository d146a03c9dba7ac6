// Building the status record.
#include "status_payload.h"

#include <cstdio>

namespace forward {

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

const char* LinkState(std::string_view tip, bool fatal) {
  if (fatal) return "down";
  if (tip == "Receiver: OK" || tip == "Receiver: No Carrier Signal" || tip == "Receiver: Not Activated") return "up";
  if (tip.empty()) return "unknown";
  return "down";
}

std::string StatusPayload(std::string_view time, std::string_view tip, std::string_view fatal_text,
                          const ReceiverQuality& quality) {
  char counts[160];
  std::snprintf(counts, sizeof counts, "{\"messages\":%lu,\"ok\":%lu,\"errors\":%lu,\"incomplete\":%lu}",
                quality.messages, quality.ok, quality.errors, quality.incomplete);
  std::string out = "{\"state\":\"online\",\"time\":" + Quoted(time) + ",\"link\":\"" +
                    LinkState(tip, !fatal_text.empty()) + "\",\"carrier\":" +
                    (tip == "Receiver: OK" ? "true" : "false") + ",\"receiver\":" + Quoted(tip);
  if (!fatal_text.empty()) out += ",\"fatal\":" + Quoted(fatal_text);
  return out + ",\"quality\":" + counts + "}";
}

}  // namespace forward

// Building the status record.
#include "status_payload.h"

#include "json_text.h"

#include <cstdio>

namespace forward {

namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  msgrecord::AppendJsonString(out, text);
  return out;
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

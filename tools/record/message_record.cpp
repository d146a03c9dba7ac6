// Building the message record: times, words for the kind and the error indicator, the id, the JSON text.
#include "message_record.h"

#include "json_text.h"

#include <winplat/time.h>

#include <cstdio>
#include <ctime>

namespace msgrecord {

namespace {

constexpr DWORD kIndicatorIncomplete = 0xFFFF;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::tm UtcFields(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&t, &fields);
  return fields;
}

void AppendUnsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void AppendKey(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

}  // namespace

std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

ReceiveTime ReceiveTimeNow() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  std::tm fields{};
  fields.tm_year = utc.wYear - 1900;
  fields.tm_mon = utc.wMonth - 1;
  fields.tm_mday = utc.wDay;
  fields.tm_hour = utc.wHour;
  fields.tm_min = utc.wMinute;
  fields.tm_sec = utc.wSecond;
  const std::time_t seconds = timegm(&fields);
  std::tm local{};
  localtime_r(&seconds, &local);
  return ReceiveTime{static_cast<std::int64_t>(seconds) * 1000 + utc.wMilliseconds,
                     static_cast<std::int32_t>(local.tm_gmtoff)};
}

std::string FormatReceiveTime(const ReceiveTime& time) {
  const std::int64_t local_ms = time.unix_ms + static_cast<std::int64_t>(time.utc_offset_s) * 1000;
  const std::int64_t seconds = FloorDiv(local_ms, 1000);
  const std::tm f = UtcFields(seconds);
  const std::int32_t offset_min = (time.utc_offset_s >= 0 ? time.utc_offset_s : -time.utc_offset_s) / 60;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", f.tm_year + 1900, f.tm_mon + 1,
                f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, static_cast<int>(local_ms - seconds * 1000),
                time.utc_offset_s < 0 ? '-' : '+', static_cast<int>(offset_min / 60), static_cast<int>(offset_min % 60));
  return text;
}

std::string FormatNetworkTime(const NetworkTime& time) {
  char text[96];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", time.year, time.month, time.day, time.hour,
                time.minute, time.second, time.millisecond);
  return text;
}

const char* KindWord(const tagWIRELESS_MESSINFO& info) {
  switch (info.kind) {
    case WIRELESS_KIND_NUMERIC: return "numeric";
    case WIRELESS_KIND_ALPHANUMERIC: return info.length == 0 ? "tone-only" : "alphanumeric";
    default: return "other";
  }
}

const char* ErrorWord(DWORD indicator) {
  if (indicator == 0) return "ok";
  if (indicator == kIndicatorIncomplete) return "incomplete";
  return "errors";
}

const char* IdBasisWord(IdBasis basis) { return basis == IdBasis::NetworkTime ? "network-time" : "receive-minute"; }

MessageId MessageIdOf(const DeliveredMessage& message) {
  std::string time;
  IdBasis basis = IdBasis::NetworkTime;
  if (message.network_time) {
    time = FormatNetworkTime(*message.network_time);
  } else {
    // Receivers stamp the same page a few milliseconds apart: the minute
    // makes them agree except across a minute's edge.
    basis = IdBasis::ReceiveMinute;
    ReceiveTime minute{FloorDiv(message.received.unix_ms, 60000) * 60000, 0};
    time = FormatReceiveTime(minute);
  }
  char address[24];
  std::snprintf(address, sizeof address, "%06X/%06X", static_cast<unsigned>(message.info.source_primary),
                static_cast<unsigned>(message.info.source_secondary));
  char text_hash[24];
  std::snprintf(text_hash, sizeof text_hash, "%016llx", static_cast<unsigned long long>(Fnv1a(message.text)));
  std::uint64_t hash = Fnv1a(address);
  hash = Fnv1a("|", hash);
  hash = Fnv1a(time, hash);
  hash = Fnv1a("|", hash);
  hash = Fnv1a(text_hash, hash);
  char id[24];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(hash));
  return MessageId{id, basis};
}

std::string MessageRecordJson(const DeliveredMessage& message) {
  const tagWIRELESS_MESSINFO& info = message.info;
  const MessageId id = MessageIdOf(message);
  std::string out = "{\"time\":\"" + FormatReceiveTime(message.received) + "\"";
  AppendKey(out, "seq");
  AppendUnsigned(out, message.sequence);
  AppendKey(out, "id");
  out += "\"" + id.id + "\"";
  AppendKey(out, "id_basis");
  out += std::string("\"") + IdBasisWord(id.basis) + "\"";
  char hex[16];
  AppendKey(out, "source_primary");
  AppendUnsigned(out, info.source_primary);
  AppendKey(out, "source_primary_hex");
  std::snprintf(hex, sizeof hex, "\"%06X\"", static_cast<unsigned>(info.source_primary));
  out += hex;
  AppendKey(out, "source_secondary");
  AppendUnsigned(out, info.source_secondary);
  AppendKey(out, "source_secondary_hex");
  std::snprintf(hex, sizeof hex, "\"%06X\"", static_cast<unsigned>(info.source_secondary));
  out += hex;
  AppendKey(out, "source");
  AppendJsonString(out, SourceText(info.source_primary, info.source_secondary));
  AppendKey(out, "client_data1");
  out += message.source != nullptr ? std::to_string(message.source->client_data1) : "null";
  AppendKey(out, "client_data2");
  out += message.source != nullptr ? std::to_string(message.source->client_data2) : "null";
  AppendKey(out, "kind");
  out += std::string("\"") + KindWord(info) + "\"";
  AppendKey(out, "kind_number");
  AppendUnsigned(out, info.kind);
  AppendKey(out, "error");
  out += std::string("\"") + ErrorWord(info.error_indicator) + "\"";
  AppendKey(out, "error_indicator");
  AppendUnsigned(out, info.error_indicator);
  AppendKey(out, "length");
  AppendUnsigned(out, message.text.size());
  AppendKey(out, "text");
  AppendJsonString(out, message.text);
  AppendKey(out, "hex");
  out += '"';
  AppendHex(out, message.text);
  out += '"';
  AppendKey(out, "network_time");
  out += message.network_time ? "\"" + FormatNetworkTime(*message.network_time) + "\"" : std::string("null");
  AppendKey(out, "repeat");
  out += message.repeat ? "true" : "false";
  out += '}';
  return out;
}

std::string SourceText(DWORD primary, DWORD secondary) {
  char text[64];
  std::snprintf(text, sizeof text, "%u/%u (%06X/%06X)", static_cast<unsigned>(primary), static_cast<unsigned>(secondary),
                static_cast<unsigned>(primary), static_cast<unsigned>(secondary));
  return text;
}

}  // namespace msgrecord

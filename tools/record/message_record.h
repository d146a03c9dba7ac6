// The message record: one delivered message, with what the tool knows beside it, as one JSON object.
#pragma once

#include <recvdev/recvdev.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace msgrecord {

// When the message reached the tool: milliseconds since 1970-01-01 UTC and
// the local zone's offset from UTC at that moment.
struct ReceiveTime {
  std::int64_t unix_ms = 0;
  std::int32_t utc_offset_s = 0;
};
// Now, from the platform's clock (virtual in a test bubble) and the system's zone.
ReceiveTime ReceiveTimeNow();
// "2027-01-01T21:59:05.123+01:00" (ISO 8601, local time with its offset).
std::string FormatReceiveTime(const ReceiveTime& time);

// The paging network's own date and time for the message, as the network
// sends it: its local time, zone unknown, seconds in steps of 7.5.
struct NetworkTime {
  unsigned year = 0;
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
  friend bool operator==(const NetworkTime&, const NetworkTime&) = default;
};
// "2027-01-01T12:00:07.500" (ISO 8601 without a zone: the network does not send one).
std::string FormatNetworkTime(const NetworkTime& time);

// One delivered message: what the client's callback got, and what the tool adds.
struct DeliveredMessage {
  std::string_view text;  // the text block, `info.length` bytes
  tagWIRELESS_MESSINFO info{};
  // The client's own record of the source the message is for (its client
  // data), when the tool added that source; null otherwise.
  const tagWIRELESS_SOURCE* source = nullptr;
  ReceiveTime received;
  std::uint64_t sequence = 0;  // per run, from 1
  std::optional<NetworkTime> network_time;
  bool repeat = false;
};

// "numeric", "alphanumeric", "other", or "tone-only" for an alphanumeric
// message without text (an address alone).
const char* KindWord(const tagWIRELESS_MESSINFO& info);
// "ok" (0), "incomplete" (0xFFFF: incomplete, timed out, damaged or failing
// its signature) or "errors" (the number of codewords received with errors).
const char* ErrorWord(DWORD indicator);

// Which time a message id is made of.
enum class IdBasis { NetworkTime, ReceiveMinute };
const char* IdBasisWord(IdBasis basis);  // "network-time" or "receive-minute"

// The message id: 16 hex digits of a 64-bit FNV-1a hash over the source's
// address (primary and secondary), a time and the hash of the text. The time
// is the network time when known (the same on every receiver that hears the
// page, and across restarts); otherwise the receive time in UTC cut to the
// whole minute. The hash is fixed, never seeded, so ids are stable.
struct MessageId {
  std::string id;
  IdBasis basis;
};
MessageId MessageIdOf(const DeliveredMessage& message);

// The record as one JSON object without a trailing newline. Keys and types
// are documented in docs/message-record.md and docs/message-record.schema.json.
std::string MessageRecordJson(const DeliveredMessage& message);

// A source as the tools print it: the addresses in decimal, then in hex,
// "4660/7 (001234/000007)".
std::string SourceText(DWORD primary, DWORD secondary);

// 64-bit FNV-1a of `bytes`, continuing from `hash`.
inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t hash = kFnvOffset);

}  // namespace msgrecord

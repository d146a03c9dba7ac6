// The message record: words for kind and indicator, the times, the id's stability, and valid JSON for any bytes.
#include <message_record.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using msgrecord::DeliveredMessage;

tagWIRELESS_MESSINFO Info(DWORD length, DWORD kind, DWORD indicator, DWORD primary = 0x1234, DWORD secondary = 7) {
  return tagWIRELESS_MESSINFO{28, length, kind, primary, secondary, indicator, 0};
}

DeliveredMessage Message(std::string_view text, std::int64_t unix_ms = 1798761545123) {
  DeliveredMessage m;
  m.text = text;
  m.info = Info(static_cast<DWORD>(text.size()), WIRELESS_KIND_ALPHANUMERIC, 0);
  m.received = msgrecord::ReceiveTime{unix_ms, 0};
  m.sequence = 1;
  return m;
}

TEST(MessageRecord, KindAndErrorWords) {
  struct Case {
    DWORD length, kind, indicator;
    const char* kind_word;
    const char* error_word;
  };
  const Case cases[] = {
      {5, WIRELESS_KIND_ALPHANUMERIC, 0, "alphanumeric", "ok"},
      {0, WIRELESS_KIND_ALPHANUMERIC, 0, "tone-only", "ok"},
      {8, WIRELESS_KIND_NUMERIC, 3, "numeric", "errors"},
      {0, WIRELESS_KIND_NUMERIC, 0xFFFF, "numeric", "incomplete"},
      {4, WIRELESS_KIND_OTHER, 0xFFFE, "other", "errors"},
      {4, 7, 1, "other", "errors"},
  };
  for (const Case& c : cases) {
    const tagWIRELESS_MESSINFO info = Info(c.length, c.kind, c.indicator);
    EXPECT_STREQ(msgrecord::KindWord(info), c.kind_word) << c.kind << "/" << c.length;
    EXPECT_STREQ(msgrecord::ErrorWord(info.error_indicator), c.error_word) << c.indicator;
  }
}

TEST(MessageRecord, ReceiveTimeIsIsoWithMillisecondsAndZone) {
  struct Case {
    std::int64_t unix_ms;
    std::int32_t offset_s;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {1798761545123, 0, "2026-12-31T23:59:05.123+00:00"},
      {1798761545123, 3600, "2027-01-01T00:59:05.123+01:00"},
      {1798761545123, -(5 * 3600 + 30 * 60), "2026-12-31T18:29:05.123-05:30"},
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msgrecord::FormatReceiveTime({c.unix_ms, c.offset_s}), c.want) << c.unix_ms << " " << c.offset_s;
  }
}

TEST(MessageRecord, NetworkTimeHasNoZone) {
  EXPECT_EQ(msgrecord::FormatNetworkTime({2027, 1, 2, 3, 4, 52, 500}), "2027-01-02T03:04:52.500");
}

TEST(MessageRecord, EveryByteGivesValidJsonThatKeepsTheBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Not valid UTF-8 as it stands (lone continuation and lead bytes).
  for (const std::string& text : {all, std::string("\xc3(\xff\x80", 4), std::string()}) {
    const std::string line = msgrecord::MessageRecordJson(Message(text));
    for (const char c : line) ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "not plain ASCII: " << line;
    const nlohmann::json record = nlohmann::json::parse(line);
    std::string back;
    // Each character of the string stands for one byte.
    for (const char32_t cp : [&] {
           std::u32string out;
           const std::string utf8 = record["text"].get<std::string>();
           for (std::size_t i = 0; i < utf8.size();) {
             const auto lead = static_cast<unsigned char>(utf8[i]);
             if (lead < 0x80) {
               out += lead;
               i += 1;
             } else {
               out += static_cast<char32_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
               i += 2;
             }
           }
           return out;
         }()) {
      ASSERT_LT(cp, 0x100u);
      back += static_cast<char>(cp);
    }
    EXPECT_EQ(back, text);
    std::string hex;
    for (const char c : text) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
      hex += pair;
    }
    EXPECT_EQ(record["hex"], hex);
    EXPECT_EQ(record["length"], text.size());
  }
}

TEST(MessageRecord, CarriesWhatTheToolKnows) {
  DeliveredMessage m = Message("HELLO");
  m.sequence = 42;
  const tagWIRELESS_SOURCE source{20, 3, 0x1234, 7, 0x72786D6E};
  m.source = &source;
  m.network_time = msgrecord::NetworkTime{2027, 1, 1, 12, 0, 7, 500};
  m.repeat = true;
  const nlohmann::json r = nlohmann::json::parse(msgrecord::MessageRecordJson(m));
  const std::pair<const char*, nlohmann::json> want[] = {
      {"time", "2026-12-31T23:59:05.123+00:00"},
      {"seq", 42},
      {"source_primary", 4660},
      {"source_primary_hex", "001234"},
      {"source_secondary", 7},
      {"source_secondary_hex", "000007"},
      {"source", "4660/7 (001234/000007)"},
      {"client_data1", 3},
      {"client_data2", 0x72786D6E},
      {"kind", "alphanumeric"},
      {"kind_number", 2},
      {"error", "ok"},
      {"error_indicator", 0},
      {"text", "HELLO"},
      {"network_time", "2027-01-01T12:00:07.500"},
      {"repeat", true},
  };
  for (const auto& [key, value] : want) EXPECT_EQ(r[key], value) << key;
  EXPECT_EQ(r["id_basis"], "network-time");

  // Without a known source, network time or repeat: nulls and false, never made up.
  const nlohmann::json plain = nlohmann::json::parse(msgrecord::MessageRecordJson(Message("HELLO")));
  EXPECT_TRUE(plain["client_data1"].is_null());
  EXPECT_TRUE(plain["client_data2"].is_null());
  EXPECT_TRUE(plain["network_time"].is_null());
  EXPECT_EQ(plain["repeat"], false);
  EXPECT_EQ(plain["id_basis"], "receive-minute");
}

TEST(MessageRecord, IdNamesSourceTimeAndText) {
  const msgrecord::NetworkTime net{2027, 1, 1, 12, 0, 0, 0};
  DeliveredMessage a = Message("FIRE AT DOCK 4", 1798761545123);
  a.network_time = net;
  // Another receiver, or this one after a restart: other receive time, sequence and source record.
  DeliveredMessage b = Message("FIRE AT DOCK 4", 1798761549987);
  b.network_time = net;
  b.sequence = 900;
  const tagWIRELESS_SOURCE source{20, 9, 0x1234, 7, 1};
  b.source = &source;
  const std::string id = msgrecord::MessageIdOf(a).id;
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(msgrecord::MessageIdOf(b).id, id);

  struct Change {
    const char* what;
    void (*apply)(DeliveredMessage&);
  };
  const Change changes[] = {
      {"text", [](DeliveredMessage& m) { m.text = "FIRE AT DOCK 5"; }},
      {"primary", [](DeliveredMessage& m) { m.info.source_primary = 0x1235; }},
      {"secondary", [](DeliveredMessage& m) { m.info.source_secondary = 8; }},
      {"network time", [](DeliveredMessage& m) { m.network_time->second = 7; m.network_time->millisecond = 500; }},
      {"no network time", [](DeliveredMessage& m) { m.network_time.reset(); }},
  };
  for (const Change& c : changes) {
    DeliveredMessage changed = a;
    c.apply(changed);
    EXPECT_NE(msgrecord::MessageIdOf(changed).id, id) << c.what;
  }

  // Without network time, the receive time's minute counts.
  DeliveredMessage early = Message("X", 1798761540000);
  DeliveredMessage late = Message("X", 1798761599999);
  DeliveredMessage next_minute = Message("X", 1798761600000);
  EXPECT_EQ(msgrecord::MessageIdOf(early).basis, msgrecord::IdBasis::ReceiveMinute);
  EXPECT_EQ(msgrecord::MessageIdOf(early).id, msgrecord::MessageIdOf(late).id);
  EXPECT_NE(msgrecord::MessageIdOf(early).id, msgrecord::MessageIdOf(next_minute).id);
  // The zone a receiver runs in does not change the id.
  late.received.utc_offset_s = 3600;
  EXPECT_EQ(msgrecord::MessageIdOf(early).id, msgrecord::MessageIdOf(late).id);
}

}  // namespace

// rxmon's message lines: escaping of the text, the record's fields, and the JSON form.
#include "message_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Compares whole output lines from the formatter with exact strings, so a change in spacing, field
// order or escaping fails a test. Info builds the message record with fixed source numbers and
// varies the length, kind and error indicator, and the text bytes are passed separately. The text
// form is meant for reading, while the JSON form carries the raw record fields.
tagWIRELESS_MESSINFO Info(DWORD length, DWORD kind, DWORD indicator) {
  return tagWIRELESS_MESSINFO{28, length, kind, 0x1234, 0x7, indicator, 0};
}

// Received at 2026-01-02 03:04:05.006 UTC, in a zone at UTC.
msgrecord::DeliveredMessage Message(std::string_view text, const tagWIRELESS_MESSINFO& info) {
  msgrecord::DeliveredMessage m;
  m.text = text;
  m.info = info;
  m.received = msgrecord::ReceiveTime{1767323045006, 0};
  return m;
}

TEST(MessageFormat, TextLineEscapesEverythingNotPrintable) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"HELLO", "\"HELLO\""},
      {std::string("a\"b\\c\td\r\n", 9), "\"a\\\"b\\\\c\\td\\r\\n\""},
      {std::string("\x00\x7f\xff", 3), "\"\\x00\\x7f\\xff\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    const std::string line =
        rxmon::FormatMessage(rxmon::OutputFormat::Text, Message(c.text, Info(static_cast<DWORD>(c.text.size()), 2, 0)));
    EXPECT_EQ(line, std::string("2026-01-02 03:04:05.006  source 4660/7 (001234/000007)  alpha    ok          ") + c.want)
        << c.want;
  }
}

TEST(MessageFormat, TextLineNamesNetworkTimeAndRepeat) {
  msgrecord::DeliveredMessage m = Message("HI", Info(2, 2, 0));
  m.network_time = msgrecord::NetworkTime{2027, 1, 1, 12, 0, 7, 500};
  m.repeat = true;
  EXPECT_EQ(rxmon::FormatMessage(rxmon::OutputFormat::Text, m),
            "2026-01-02 03:04:05.006  source 4660/7 (001234/000007)  alpha    ok          \"HI\""
            "  net 2027-01-01T12:00:07.500  repeat");
}

TEST(MessageFormat, SourcesInDecimalAndHex) {
  EXPECT_EQ(msgrecord::SourceText(0x1234, 7), "4660/7 (001234/000007)");
  EXPECT_EQ(msgrecord::SourceText(0x1FFFFF, 0), "2097151/0 (1FFFFF/000000)");
}

TEST(MessageFormat, KindAndIndicatorNames) {
  EXPECT_STREQ(rxmon::KindName(1), "numeric");
  EXPECT_STREQ(rxmon::KindName(2), "alpha");
  EXPECT_STREQ(rxmon::KindName(0), "other");
  EXPECT_EQ(rxmon::IndicatorText(0), "ok");
  EXPECT_EQ(rxmon::IndicatorText(3), "errors=3");
  // 0xFFFF is a marker, not a count, so it must not come out as errors=65535.
  EXPECT_EQ(rxmon::IndicatorText(0xFFFF), "incomplete");
}

TEST(MessageFormat, JsonLineIsTheMessageRecord) {
  const std::string text("A\"\x01\xe9", 4);
  const msgrecord::DeliveredMessage m = Message(text, Info(4, 0, 0xFFFF));
  EXPECT_EQ(rxmon::FormatMessage(rxmon::OutputFormat::JsonLines, m), msgrecord::MessageRecordJson(m));
}

}  // namespace

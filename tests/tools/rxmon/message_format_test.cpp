// rxmon's message lines: escaping of the text, the record's fields, and the JSON form.
#include "message_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

tagWIRELESS_MESSINFO Info(DWORD length, DWORD kind, DWORD indicator) {
  return tagWIRELESS_MESSINFO{28, length, kind, 0x1234, 0x7, indicator, 0};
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
    const std::string line = rxmon::FormatMessage(rxmon::OutputFormat::Text, "T",
                                                  reinterpret_cast<const BYTE*>(c.text.data()),
                                                  Info(static_cast<DWORD>(c.text.size()), 2, 0));
    EXPECT_EQ(line, std::string("T  source 4660/7 (001234/000007)  alpha    ok          ") + c.want) << c.want;
  }
}

TEST(MessageFormat, SourcesInDecimalAndHex) {
  EXPECT_EQ(rxmon::SourceText(0x1234, 7), "4660/7 (001234/000007)");
  EXPECT_EQ(rxmon::SourceText(0x1FFFFF, 0), "2097151/0 (1FFFFF/000000)");
}

TEST(MessageFormat, KindAndIndicatorNames) {
  EXPECT_STREQ(rxmon::KindName(1), "numeric");
  EXPECT_STREQ(rxmon::KindName(2), "alpha");
  EXPECT_STREQ(rxmon::KindName(0), "other");
  EXPECT_EQ(rxmon::IndicatorText(0), "ok");
  EXPECT_EQ(rxmon::IndicatorText(3), "errors=3");
  EXPECT_EQ(rxmon::IndicatorText(0xFFFF), "incomplete");
}

TEST(MessageFormat, JsonLineCarriesTheRecordAndTheTextTwice) {
  const std::string text("A\"\x01\xe9", 4);
  const std::string line = rxmon::FormatMessage(rxmon::OutputFormat::JsonLines, "2026-01-02 03:04:05.006",
                                                reinterpret_cast<const BYTE*>(text.data()), Info(4, 0, 0xFFFF));
  EXPECT_EQ(line,
            "{\"time\":\"2026-01-02 03:04:05.006\",\"size\":28,\"length\":4,\"kind\":0,\"source_primary\":4660,"
            "\"source_secondary\":7,\"source\":\"4660/7 (001234/000007)\",\"error_indicator\":65535,\"reserved\":0,"
            "\"text\":\"A\\\"\\u0001\\u00e9\",\"hex\":\"412201e9\"}");
}

}  // namespace

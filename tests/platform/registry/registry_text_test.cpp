// Tests of the REGEDIT4 text: reading hand-written files, the written form, import and export.
#include <winplat/registry.h>

#include "registry/reg_text.h"
#include "temp_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using RegistryText = TempRegistry;

// Reads one value with the usual two calls: the first passes no buffer and gets only the size, the
// second fills a vector of that size. A key that doesn't open, a failed size query and a value of
// zero length all come back as an empty vector, so a caller that must tell them apart has to look
// at type, which stays untouched when the key doesn't open.
Bytes Query(HKEY root, const char* path, const char* name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS) return {};
  DWORD size = 0;
  Bytes data;
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
    data.resize(size);
    RegQueryValueExA(key, name, nullptr, type, data.data(), &size);
  }
  RegCloseKey(key);
  return data;
}

// Appends the terminating zero that a quoted string carries once stored, so "d" becomes the two
// bytes 64 00. Without it the comparisons with stored text would fail by one byte.
Bytes Sz(const std::string& text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The input strays from the written form on purpose: CRLF line ends, a comment, spaces around the
// equals sign, DWORD in capitals, spaces around commas, hex data continued over three lines, and
// the short root name HKLM. The reader has to take all of these.
TEST_F(RegistryText, ReadsAFileWrittenByHand) {
  WriteText(
      "REGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\r\n"
      "@=\"default text\"\r\n"
      "\"DriverDesc\" = \"FLEX \\\"Receiver\\\" C:\\\\x\"\r\n"
      "\"AllowReset\"=DWORD:0000001F\r\n"
      "\"SuspendSetting\"=hex:01,00\r\n"
      "\"Long\"=hex:00,01,02,\\\r\n"
      "    03 , 04,\\\r\n"
      "  05\r\n"
      "\"Path\"=hex(2):25,00\r\n"
      "\r\n"
      "[HKLM\\Second]\r\n"
      "\"Empty\"=hex:\r\n");
  const char* key = "System\\CurrentControlSet\\Services\\Class\\Wireless\\0000";
  DWORD type = 0;
  // A null name asks for the key's default value, the one the text spells as @.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, nullptr, &type), Sz("default text"));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "DriverDesc"), Sz("FLEX \"Receiver\" C:\\x"));
  // The number 0000001F is stored with its low byte first, hence 1f 00 00 00.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "AllowReset", &type), (Bytes{0x1f, 0, 0, 0}));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "SuspendSetting", &type), (Bytes{1, 0}));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "Long"), (Bytes{0, 1, 2, 3, 4, 5}));
  // The number in hex(2) is the value's type, here REG_EXPAND_SZ, and the bytes are kept just as
  // listed.
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "Path", &type), (Bytes{0x25, 0}));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // Query returns an empty vector for a missing key too, so type starts at a value that can't be
  // the answer. Finding REG_BINARY there afterwards proves that the empty value exists.
  type = 99;
  EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, "Second", "Empty", &type), Bytes{});
  EXPECT_EQ(type, REG_BINARY);
}

// Works on a tree in memory, without the registry file. The expected text fixes several rules: the
// empty HKEY_CURRENT_USER leaves no line, Enum gets a header though it has no values, and values
// keep the order in which they were set.
TEST(RegistryFormat, WrittenFormIsTheFamiliarOne) {
  winplat::RegKey tree;
  winplat::RegKey& lm = tree.EnsureSubkey("HKEY_LOCAL_MACHINE");
  tree.EnsureSubkey("HKEY_CURRENT_USER");
  winplat::RegKey& key = lm.EnsureSubkey("Enum").EnsureSubkey("Root");
  key.SetValue("", REG_SZ, Sz("d"));
  key.SetValue("DRIVER", REG_SZ, Sz("Wireless\\0000"));
  key.SetValue("Quote", REG_SZ, Sz("say \"hi\""));
  key.SetValue("N", REG_DWORD, Bytes{0x1f, 0, 0, 0});
  key.SetValue("Two", REG_BINARY, Bytes{1, 0});
  key.SetValue("Multi", REG_MULTI_SZ, Bytes{'a', 0, 0});
  // This string has no terminating zero. The quoted form would gain one on reading, so the bytes
  // are written as hex(1) to survive the round trip.
  key.SetValue("Raw", REG_SZ, Bytes{'x'});
  // Thirty bytes are enough to force a line break: 22 fit on the first line, which ends at 78
  // characters with its backslash, and 8 go on the next.
  key.SetValue("Wide", REG_BINARY, Bytes(30, 0xab));
  const std::string expected =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Enum]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Enum\\Root]\n"
      "@=\"d\"\n"
      "\"DRIVER\"=\"Wireless\\\\0000\"\n"
      "\"Quote\"=\"say \\\"hi\\\"\"\n"
      "\"N\"=dword:0000001f\n"
      "\"Two\"=hex:01,00\n"
      "\"Multi\"=hex(7):61,00,00\n"
      "\"Raw\"=hex(1):78\n"
      "\"Wide\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
      "  ab,ab,ab,ab,ab,ab,ab,ab\n";
  EXPECT_EQ(winplat::FormatRegistry(tree), expected);

  // And it reads back to the same text.
  std::vector<winplat::RegTextOp> ops;
  ASSERT_FALSE(winplat::ParseRegistryText(expected, ops).has_value());
  winplat::RegKey again;
  winplat::ApplyRegistryText(again, ops);
  // The text holds no trace of the empty root, so it is put back by hand to give both trees the
  // same shape.
  again.EnsureSubkey("HKEY_CURRENT_USER");
  EXPECT_EQ(winplat::FormatRegistry(again), expected);
}

TEST_F(RegistryText, ImportMergesAndDeletes) {
  WriteText(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Keep]\n\"a\"=\"1\"\n\"b\"=\"2\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Gone]\n\n[HKEY_LOCAL_MACHINE\\Gone\\Child]\n\"x\"=\"y\"\n");
  // Keys and values match whatever their case: "gone" removes Gone along with its child, and "B"=-
  // removes b. The value a isn't mentioned and so stays, and Keep retains its first spelling.
  winplat::RegistryResult result = winplat::ImportRegistry(
      "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\gone]\n[HKEY_LOCAL_MACHINE\\KEEP]\n\"B\"=-\n\"c\"=dword:00000003\n", "in.reg");
  ASSERT_EQ(result.error, ERROR_SUCCESS);
  EXPECT_EQ(ReadText(),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Keep]\n\"a\"=\"1\"\n\"c\"=dword:00000003\n");

  // A text with a fault changes nothing, and says where the fault is.
  const std::string before = ReadText();
  // The bad line follows a valid key and value, so an import that applied lines as it read them
  // would leave New behind.
  result = winplat::ImportRegistry("REGEDIT4\n[HKEY_LOCAL_MACHINE\\New]\n\"ok\"=\"1\"\n\"bad\"=dword:\n", "in.reg");
  EXPECT_EQ(result.error, ERROR_BADDB);
  ASSERT_TRUE(result.parse_error.has_value());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. Lines count from 1, with REGEDIT4 as the first.
  EXPECT_EQ(result.parse_error->ToString().rfind("in.reg:4: ", 0), 0u) << result.parse_error->ToString();
  EXPECT_EQ(ReadText(), before);
}

TEST_F(RegistryText, ExportOfOneKeyOrAll) {
  WriteText(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Enum]\n\n[HKEY_LOCAL_MACHINE\\Enum\\Root]\n\"DRIVER\"=\"W\"\n\n"
      "[HKEY_LOCAL_MACHINE\\Other]\n");
  // The path may use the short root name and any case, but the export shows the full root name and
  // the stored spelling.
  winplat::RegistryResult sub = winplat::ExportRegistry("hklm\\ENUM");
  ASSERT_EQ(sub.error, ERROR_SUCCESS);
  EXPECT_EQ(sub.text, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Enum]\n\n[HKEY_LOCAL_MACHINE\\Enum\\Root]\n\"DRIVER\"=\"W\"\n");
  winplat::RegistryResult all = winplat::ExportRegistry("");
  ASSERT_EQ(all.error, ERROR_SUCCESS);
  // This equality holds only because the text above is already laid out exactly as the exporter
  // writes it.
  EXPECT_EQ(all.text, ReadText());
  EXPECT_EQ(winplat::ExportRegistry("HKLM\\Missing").error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(winplat::ExportRegistry("HKEY_USERS\\x").error, ERROR_BAD_PATHNAME);
}

}  // namespace

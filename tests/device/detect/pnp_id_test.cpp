// Tests of the identification parser: well-formed strings and their records, malformed ones, checksums.
#include "detect/pnp_id.h"

#include "detect_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

using namespace recvdev;

namespace detect_test {
namespace {

// Checks ParsePnpId against identification strings that must parse and strings that must be
// refused. Most strings come from WithChecksum, which appends a correct checksum, so a refusal has
// to come from the rule under test; a few literal sums check that helper too. Parse hands the
// string to ParsePnpId with the end pointer on the last character, the ")", not one past it, so
// the string must not be empty. The tests then compare the fixed-size arrays of the record through
// FIELD.
bool Parse(const std::string& id, PnpIdRecord& record) {
  return ParsePnpId(id.data(), id.data() + id.size() - 1, record);
}

// A field that fills its array has no terminating zero, so the length is capped at the array's
// size. FIELD takes that size with sizeof, which works because the members are arrays and not
// pointers.
std::string Field(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }
#define FIELD(record, name) Field((record).name, sizeof (record).name)

// The first sum: the ten characters of "(01CVN0400" add up to 0x234 and ")" adds 0x29, giving
// 0x25D, of which the low byte 5D is written.
TEST(ParsePnpId, ChecksumsOfKnownStrings) {
  // Sums worked out by hand, so the helper that builds the other cases is
  // checked against something other than itself.
  EXPECT_EQ(WithChecksum("(01CVN0400"), "(01CVN04005D)");
  // The backslash and serial number add 0x209 to the 0x234 of the head, and ")" brings the total
  // to 0x466, hence 66.
  EXPECT_EQ(WithChecksum("(01CVN0400\\0012AB34"), "(01CVN0400\\0012AB3466)");
  PnpIdRecord record;
  EXPECT_TRUE(Parse("(01CVN04005D)", record));
  EXPECT_TRUE(Parse("(01CVN0400\\0012AB3466)", record));
  EXPECT_TRUE(Parse("(01CVN0400\\0012AB34\\PAGER\\CVN0400\\ReceiverC9)", record));
  // One above the right sum in each case, so a parser that skipped the comparison would be caught
  // here.
  EXPECT_FALSE(Parse("(01CVN04005E)", record));
  EXPECT_FALSE(Parse("(01CVN0400\\0012AB3467)", record));
}

// The serial number is given in lowercase hex and must come back unchanged; the driver ID holds a
// comma, which does not split the field.
TEST(ParsePnpId, FullStringFillsEveryField) {
  const std::string id = WithChecksum("(01CVN0400\\0012ab34\\PAGER\\CVN0400,PNP0C00\\FLEX Receiver");
  PnpIdRecord record;
  std::memset(&record, 0x55, sizeof record);  // the parse must zero what it leaves
  ASSERT_TRUE(Parse(id, record));
  EXPECT_EQ(FIELD(record, begin_marker), "(");
  EXPECT_EQ(FIELD(record, revision), "01");
  EXPECT_EQ(FIELD(record, manufacturer), "CVN");
  EXPECT_EQ(FIELD(record, product), "0400");
  EXPECT_EQ(FIELD(record, serial_separator), "\\");
  EXPECT_EQ(FIELD(record, serial_number), "0012ab34");
  EXPECT_EQ(FIELD(record, class_separator), "\\");
  EXPECT_EQ(FIELD(record, class_name), "PAGER");
  EXPECT_EQ(FIELD(record, driver_id_separator), "\\");
  EXPECT_EQ(FIELD(record, driver_id), "CVN0400,PNP0C00");
  EXPECT_EQ(FIELD(record, user_name_separator), "\\");
  EXPECT_EQ(FIELD(record, user_name), "FLEX Receiver");
  // The two checksum digits sit just before the closing ")", at size - 3 and size - 2.
  EXPECT_EQ(FIELD(record, checksum), id.substr(id.size() - 3, 2));
  EXPECT_EQ(FIELD(record, end_marker), ")");
  // Zeros after every short field.
  EXPECT_EQ(record.class_name[5], '\0');
  // Index 31 is the last byte of the class name and 39 that of the user name, so the zeros must
  // reach the end of each array, not stop after one terminator.
  EXPECT_EQ(record.class_name[31], '\0');
  EXPECT_EQ(record.user_name[39], '\0');
}

// Sections are told apart by position, not by content: in the row with "Name", four backslashes in
// a row leave the first three sections empty and make the text the user name.
TEST(ParsePnpId, MinimalAndPartialStrings) {
  struct Case {
    std::string id;
    std::string serial, class_name, driver_id, user_name;
    // Whether each separator and the checksum must be present in the record; an empty section
    // still records its separator.
    bool serial_separator, class_separator, driver_separator, user_separator, checksum;
  };
  const std::string c32(32, 'C'), d40(40, 'D'), u40(40, 'U');
  const Case cases[] = {
      // No optional fields and no checksum.
      {"(01CVN0400)", "", "", "", "", false, false, false, false, false},
      // No optional fields, with a checksum.
      {WithChecksum("(01CVN0400"), "", "", "", "", false, false, false, false, true},
      {WithChecksum("(01CVN0400\\0012AB34"), "0012AB34", "", "", "", true, false, false, false, true},
      // An empty serial number: the next section starts at its backslash.
      {WithChecksum("(01CVN0400\\\\MODEM"), "", "MODEM", "", "", true, true, false, false, true},
      {WithChecksum("(01CVN0400\\\\\\CVN0400"), "", "", "CVN0400", "", true, true, true, false, true},
      {WithChecksum("(01CVN0400\\\\\\\\Name"), "", "", "", "Name", true, true, true, true, true},
      // Fields that fill their arrays exactly.
      {WithChecksum("(01CVN0400\\FFFFFFFF\\" + c32 + "\\" + d40 + "\\" + u40), "FFFFFFFF", c32, d40, u40, true, true,
       true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Left uninitialized on purpose of the checks below: an omitted field reads as empty just when
    // the parse has zeroed it.
    PnpIdRecord record;
    ASSERT_TRUE(Parse(c.id, record));
    EXPECT_EQ(FIELD(record, manufacturer), "CVN");
    EXPECT_EQ(FIELD(record, product), "0400");
    EXPECT_EQ(FIELD(record, serial_number), c.serial);
    EXPECT_EQ(FIELD(record, class_name), c.class_name);
    EXPECT_EQ(FIELD(record, driver_id), c.driver_id);
    EXPECT_EQ(FIELD(record, user_name), c.user_name);
    EXPECT_EQ(record.serial_separator[0], c.serial_separator ? '\\' : '\0');
    EXPECT_EQ(record.class_separator[0], c.class_separator ? '\\' : '\0');
    EXPECT_EQ(record.driver_id_separator[0], c.driver_separator ? '\\' : '\0');
    EXPECT_EQ(record.user_name_separator[0], c.user_separator ? '\\' : '\0');
    // The bare eleven-character form may omit the checksum, and its array then stays zero.
    EXPECT_EQ(record.checksum[0] != '\0', c.checksum);
    EXPECT_EQ(FIELD(record, end_marker), ")");
  }
}

TEST(ParsePnpId, MalformedStringsFail) {
  std::string lowercase = WithChecksum("(01CVN0400\\0012AB34\\PAGER\\CVN0400\\Receiver");
  // Taken before the loop below changes the string. The sum here is 0xBC9, so the digits are C9
  // and the lowercase case ends in "c9)".
  std::string digits = lowercase.substr(lowercase.size() - 3, 2);
  // With a checksum of two decimal digits, lowercasing would change nothing and the string would
  // rightly parse.
  ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(digits[0])) ||
              std::isalpha(static_cast<unsigned char>(digits[1])))
      << "the case needs a checksum with a letter in it: " << digits;
  // Covers the two checksum digits and stops before the ")".
  for (std::size_t i = lowercase.size() - 3; i < lowercase.size() - 1; ++i) {
    lowercase[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowercase[i])));
  }

  struct Case {
    const char* why;
    std::string id;
  };
  // Rows built with WithChecksum carry a matching sum, so their length, digit or section count
  // must cause the refusal. The literal rows test the head and the checksum itself: for "PAGER00"
  // the right digits would be 31. Each oversized field is one character longer than the largest
  // that parses, such as 33 against 32 for the class.
  const Case cases[] = {
      {"ten characters", "(01CVN040)"},
      {"one stray character where the checksum would be", "(01CVN0400X)"},
      {"characters after the head without a backslash", "(01CVN0400ABCD)"},
      {"checksum does not match", "(01CVN04005E)"},
      {"optional fields without checksum", "(01CVN0400\\0012AB34)"},
      {"optional fields, wrong checksum", "(01CVN0400\\0012AB34\\PAGER00)"},
      {"lowercase checksum", lowercase},
      {"serial of seven digits", WithChecksum("(01CVN0400\\0012AB3")},
      {"serial of nine digits", WithChecksum("(01CVN0400\\0012AB345")},
      {"serial of seven digits and a class", WithChecksum("(01CVN0400\\0012AB3\\PAGER")},
      {"serial with a non-hex character", WithChecksum("(01CVN0400\\0012AG34")},
      {"class of 33", WithChecksum("(01CVN0400\\0012AB34\\" + std::string(33, 'C'))},
      {"driver ID of 41", WithChecksum("(01CVN0400\\0012AB34\\PAGER\\" + std::string(41, 'D'))},
      {"user name of 41", WithChecksum("(01CVN0400\\0012AB34\\PAGER\\CVN0400\\" + std::string(41, 'U'))},
      {"a fifth section", WithChecksum("(01CVN0400\\0012AB34\\P\\D\\U\\X")},
      {"text after the last section", WithChecksum("(01CVN0400\\0012AB34") + "X)"},
  };
  // Only the result is checked; what a refused string leaves in the record is not pinned down
  // here.
  for (const Case& c : cases) {
    PnpIdRecord record;
    EXPECT_FALSE(Parse(c.id, record)) << c.why << ": " << c.id;
  }
}

TEST(ParsePnpId, StaysInsideTheSpan) {
  // The span ends at its ")": what follows must change nothing, and a span
  // whose end comes before its begin is refused.
  const std::string id = WithChecksum("(01CVN0400\\0012AB34");
  // The end passed below is still the ")" of the shorter string, so "\PAGER" lies just beyond it
  // and the class name must stay empty.
  const std::string followed = id + "\\PAGER";
  PnpIdRecord record;
  EXPECT_TRUE(ParsePnpId(followed.data(), followed.data() + id.size() - 1, record));
  EXPECT_EQ(FIELD(record, class_name), "");
  EXPECT_FALSE(ParsePnpId(id.data() + 5, id.data(), record));
  EXPECT_FALSE(ParsePnpId(nullptr, nullptr, record));
}

}  // namespace
}  // namespace detect_test

// The serial Plug and Play identification string: its parsed record and the parser.
#pragma once

#include <cstddef>

namespace recvdev {

// The parsed identification, zero-filled before each parse. Every field is
// a character array; one that is shorter than its array is followed by
// zeros, one that fills it has no terminator, so readers bound themselves by
// the array's size. Separators hold a backslash when their section was
// present, else 0.
struct PnpIdRecord {
  char begin_marker[1];
  char revision[2];           // stored, never compared
  char manufacturer[3];       // EISA manufacturer code, "CVN"
  char product[4];            // product number, "0400"
  char serial_separator[1];
  char serial_number[8];      // exactly eight hexadecimal digits, or all zero
  char class_separator[1];
  char class_name[32];
  char driver_id_separator[1];
  char driver_id[40];         // the compatible-device list
  char user_name_separator[1];
  char user_name[40];
  char checksum[2];           // two uppercase hexadecimal digits, or zero when absent
  char end_marker[1];
};
static_assert(sizeof(PnpIdRecord) == 137, "the record is 137 characters without padding");

// Parses the identification from `begin` (its "(") to `end` (its ")"),
// both inclusive and inside one buffer, into `record`. True when the string
// is well formed: the fixed head, optional serial number, class name, driver
// ID and user name sections (each opened by a backslash), and a checksum,
// which a string with any optional section must carry. Reads nothing
// outside [begin, end]; `record` is zeroed first whatever the outcome.
// Pure: any thread.
[[nodiscard]] bool ParsePnpId(const char* begin, const char* end, PnpIdRecord& record);

}  // namespace recvdev

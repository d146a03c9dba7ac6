// The detection's failure codes: application-defined error values 0x20000000 + 0..14, each with a text.
#pragma once

#include <winplat/types.h>

namespace recvdev {

// Bit 29 marks an application-defined error code; the failure number sits
// below it. Text of a code: string-table entry code - kDetectCodeBase +
// kDetectTextBase of the device module.
inline constexpr DWORD kDetectCodeBase = 0x20000000;
inline constexpr UINT kDetectTextBase = 1024;

inline constexpr DWORD DETECT_ERR_NO_RESPONSE = 0x20000000;    // nothing in the first read after RTS on
inline constexpr DWORD DETECT_ERR_NO_DSR = 0x20000001;         // DSR off at the 35 ms or the 200 ms check
inline constexpr DWORD DETECT_ERR_EXCEPTION = 0x20000002;      // an unexpected exception in the sequence
inline constexpr DWORD DETECT_ERR_LINE = 0x20000003;           // a line error after a read; retried once
inline constexpr DWORD DETECT_ERR_NO_BEGIN = 0x20000004;       // bytes, but no "(" in the first read
inline constexpr DWORD DETECT_ERR_NO_END = 0x20000005;         // no ")" before the polling ended
inline constexpr DWORD DETECT_ERR_BAD_ID = 0x20000006;         // the identification string is malformed
inline constexpr DWORD DETECT_ERR_COMM_API = 0x20000007;       // a serial-port call failed
inline constexpr DWORD DETECT_ERR_MANUFACTURER = 0x20000008;   // another manufacturer code
inline constexpr DWORD DETECT_ERR_PRODUCT = 0x20000009;        // another product code
inline constexpr DWORD DETECT_ERR_NO_SERIAL = 0x2000000A;      // identified, but no serial number
inline constexpr DWORD DETECT_ERR_BAD_SERIAL = 0x2000000B;     // serial number unusable (or FFFFFFFF)
inline constexpr DWORD DETECT_ERR_PORT_MISSING = 0x2000000C;   // open failed: ERROR_FILE_NOT_FOUND
inline constexpr DWORD DETECT_ERR_PORT_IN_USE = 0x2000000D;    // open failed: ERROR_ACCESS_DENIED
inline constexpr DWORD DETECT_ERR_PORT_FAILURE = 0x2000000E;   // open failed: ERROR_GEN_FAILURE

inline constexpr DWORD kDetectCodeCount = 15;

// The receiver's own identity, as DetectDevice and the serial receiver ask for it.
inline constexpr char kReceiverManufacturer[] = "CVN";
inline constexpr char kReceiverProduct[] = "0400";

}  // namespace recvdev

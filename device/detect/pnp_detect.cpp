// The identification sequence on the port's modem lines, the device check and the port probe.
#include "detect/pnp_detect.h"

#include "detect/detection_codes.h"

#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/file.h>
#include <winplat/time.h>

#include <cstring>

namespace recvdev {

namespace {

constexpr DWORD kDsrSettleMs = 35;     // DSR must be up this soon after DTR on
constexpr DWORD kDsrHoldMs = 165;      // ... and still up this much later
constexpr DWORD kLineStepMs = 200;     // each DTR and RTS step of the sequence
constexpr DWORD kPollWaitMs = 200;     // before each read that looks for ")"
constexpr int kPollReads = 10;
constexpr DWORD kInQueue = 1600;
constexpr DWORD kOutQueue = 1024;
constexpr char kIdMode[] = "baud=1200 parity=N data=7 stop=1";
constexpr DWORD kCaptureSize = 256;
constexpr int kAttempts = 2;
constexpr std::size_t kSerialDigits = sizeof(PnpIdRecord{}.serial_number);
constexpr std::size_t kManufacturerLength = 3;
constexpr std::size_t kProductLength = 4;

// A detection code raised inside the sequence; it ends the attempt.
struct DetectFailure {
  DWORD code;
};

[[noreturn]] void Raise(DWORD code) { throw DetectFailure{code}; }

// Every serial call of the sequence fails the same way.
void Require(BOOL ok) {
  if (!ok) Raise(DETECT_ERR_COMM_API);
}

void RequireDsr(HANDLE port) {
  DWORD modem = 0;
  Require(GetCommModemStatus(port, &modem));
  if ((modem & MS_DSR_ON) == 0) Raise(DETECT_ERR_NO_DSR);
}

// After every read: a failed error query is a comm failure, any reported
// line error a line error (the one failure that earns a second attempt).
void RequireCleanLine(HANDLE port) {
  DWORD errors = 0;
  Require(ClearCommError(port, &errors, nullptr));
  if (errors != 0) Raise(DETECT_ERR_LINE);
}

// Brings the device to send its identification: DSR check at 1200 baud
// 7N1, then DTR off/on and RTS on, with reads set to return at once.
void RunLineSequence(HANDLE port) {
  Require(EscapeCommFunction(port, SETDTR));
  Require(EscapeCommFunction(port, CLRRTS));
  Sleep(kDsrSettleMs);
  RequireDsr(port);
  Sleep(kDsrHoldMs);
  RequireDsr(port);

  Require(SetupComm(port, kInQueue, kOutQueue));
  DCB dcb{};
  Require(BuildCommDCBA(kIdMode, &dcb));
  Require(SetCommState(port, &dcb));

  Require(EscapeCommFunction(port, CLRDTR));
  Require(EscapeCommFunction(port, CLRRTS));
  Sleep(kLineStepMs);
  Require(EscapeCommFunction(port, SETDTR));
  Sleep(kLineStepMs);

  // The pacing comes from the waits; a read takes what has arrived.
  COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
  Require(SetCommTimeouts(port, &timeouts));
  Require(PurgeComm(port, PURGE_TXCLEAR));
  Require(PurgeComm(port, PURGE_RXCLEAR));
  DWORD stale_errors = 0;
  Require(ClearCommError(port, &stale_errors, nullptr));

  Require(EscapeCommFunction(port, SETRTS));
  Sleep(kLineStepMs);
}

// Reads the identification into `capture` and parses it. The first read
// must hold the "("; bytes ahead of it (another ID) are skipped. Later reads
// append and are scanned only for the ")"; an empty one ends the polling.
void CaptureAndParse(HANDLE port, PnpIdRecord& record) {
  char capture[kCaptureSize];
  DWORD filled = 0;
  Require(ReadFile(port, capture, kCaptureSize, &filled, nullptr));
  RequireCleanLine(port);
  if (filled == 0) Raise(DETECT_ERR_NO_RESPONSE);

  const char* begin = nullptr;
  const char* end = nullptr;
  for (DWORD i = 0; i < filled && end == nullptr; ++i) {
    if (begin == nullptr) {
      if (capture[i] == '(') begin = capture + i;
    } else if (capture[i] == ')') {
      end = capture + i;
    }
  }
  // A "(" that only comes later does not count.
  if (begin == nullptr) Raise(DETECT_ERR_NO_BEGIN);

  for (int poll = 0; end == nullptr && poll < kPollReads; ++poll) {
    Sleep(kPollWaitMs);
    // A full capture reads nothing, which ends the polling as silence does.
    DWORD arrived = 0;
    if (filled < kCaptureSize) Require(ReadFile(port, capture + filled, kCaptureSize - filled, &arrived, nullptr));
    RequireCleanLine(port);
    if (arrived == 0) break;
    for (DWORD i = filled; i < filled + arrived; ++i) {
      if (capture[i] == ')') {
        end = capture + i;
        break;
      }
    }
    filled += arrived;
  }
  if (end == nullptr) Raise(DETECT_ERR_NO_END);
  if (!ParsePnpId(begin, end, record)) Raise(DETECT_ERR_BAD_ID);
}

bool SameBytes(const char* a, const char* b, std::size_t count) { return std::memcmp(a, b, count) == 0; }

// True when the driver-ID list (at most 40 characters, maybe unterminated)
// contains `identity` anywhere.
bool ListsIdentity(const PnpIdRecord& record, const char* identity, std::size_t identity_length) {
  const std::size_t list_length = strnlen(record.driver_id, sizeof record.driver_id);
  if (identity_length == 0 || identity_length > list_length) return false;
  for (std::size_t at = 0; at + identity_length <= list_length; ++at) {
    if (SameBytes(record.driver_id + at, identity, identity_length)) return true;
  }
  return false;
}

// The serial number as eight hexadecimal digits; false for anything else.
bool ConvertSerial(const char* text, DWORD& value) {
  value = 0;
  std::size_t digits = 0;
  for (; text[digits] != '\0'; ++digits) {
    const char c = text[digits];
    DWORD nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<DWORD>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<DWORD>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<DWORD>(c - 'a' + 10);
    } else {
      return false;
    }
    if (digits >= kSerialDigits) return false;
    value = (value << 4) | nibble;
  }
  return digits > 0;
}

DWORD MapOpenFailure(DWORD system_code) {
  switch (system_code) {
    case ERROR_FILE_NOT_FOUND:
      return DETECT_ERR_PORT_MISSING;
    case ERROR_ACCESS_DENIED:
      return DETECT_ERR_PORT_IN_USE;
    case ERROR_GEN_FAILURE:
      return DETECT_ERR_PORT_FAILURE;
    default:
      return system_code;
  }
}

}  // namespace

int ReadPnpId(HANDLE port, PnpIdRecord& record) {
  SetLastError(0);
  DWORD code = 0;
  try {
    RunLineSequence(port);
    CaptureAndParse(port, record);
  } catch (const DetectFailure& failure) {
    code = failure.code;
  } catch (...) {
    // Nothing in the sequence throws anything else; something that does
    // (memory, a platform fault) still must not escape a C export.
    code = DETECT_ERR_EXCEPTION;
  }
  // The lines end off whatever happened; failures here change nothing.
  EscapeCommFunction(port, CLRRTS);
  EscapeCommFunction(port, CLRDTR);
  SetLastError(code);
  return code == 0 ? 1 : 0;
}

int IdentifyPnpDevice(HANDLE port, const char* manufacturer, const char* product, char* serial_text) {
  serial_text[0] = '\0';
  PnpIdRecord record{};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (ReadPnpId(port, record) == 0) {
      if (GetLastError() == DETECT_ERR_LINE) continue;
      break;
    }
    std::memcpy(serial_text, record.serial_number, kSerialDigits);
    serial_text[kSerialDigits] = '\0';

    // A device that lists the receiver as compatible is accepted whatever
    // its own codes are.
    char identity[kManufacturerLength + kProductLength + 1] = {};
    const std::size_t manufacturer_length = strnlen(manufacturer, kManufacturerLength);
    const std::size_t product_length = strnlen(product, kProductLength);
    std::memcpy(identity, manufacturer, manufacturer_length);
    std::memcpy(identity + manufacturer_length, product, product_length);
    const std::size_t identity_length = manufacturer_length + product_length;
    if (identity_length == sizeof identity - 1 && ListsIdentity(record, identity, identity_length)) return 1;

    if (!SameBytes(record.manufacturer, manufacturer, kManufacturerLength)) {
      SetLastError(DETECT_ERR_MANUFACTURER);
    } else if (!SameBytes(record.product, product, kProductLength)) {
      SetLastError(DETECT_ERR_PRODUCT);
    } else {
      return 1;
    }
    break;
  }
  serial_text[0] = '\0';
  return 0;
}

int ProbeReceiverPort(const char* port_name, const char* manufacturer, const char* product, DWORD& serial_number) {
  serial_number = 0;
  HANDLE port = CreateFileA(port_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    SetLastError(MapOpenFailure(GetLastError()));
    return 0;
  }

  int result = 0;
  char serial_text[kSerialDigits + 1] = {};
  if (IdentifyPnpDevice(port, manufacturer, product, serial_text) != 0) {
    DWORD value = 0;
    if (serial_text[0] == '\0') {
      SetLastError(DETECT_ERR_NO_SERIAL);
    } else if (!ConvertSerial(serial_text, value) || value == 0xFFFFFFFFu) {
      SetLastError(DETECT_ERR_BAD_SERIAL);
    } else {
      serial_number = value;
      result = 1;
    }
  }
  // Closing must not disturb the reason.
  const DWORD code = GetLastError();
  CloseHandle(port);
  SetLastError(code);
  return result;
}

}  // namespace recvdev

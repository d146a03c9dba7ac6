// The serial port calls, the COM name open hook and mode strings.
#include "base/handle_table.h"
#include "comm/backends.h"
#include "comm/comm_port.h"
#include "comm/port_map.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/comm.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

namespace winplat {

namespace {

// The shared pointer keeps the port object alive for the length of the call, even if another
// thread closes the handle meanwhile; the methods then meet the closing flag rather than a
// destroyed object.
std::shared_ptr<CommPort> LookupPort(HANDLE file) { return HandleTable::Instance().LookupAs<CommPort>(file); }

// Runs `method` on the port behind `file`. A handle that is not an open
// port fails with the table's ERROR_INVALID_HANDLE.
template <typename Method, typename... Args>
BOOL CallPort(HANDLE file, Method method, Args... args) {
  auto port = LookupPort(file);
  return port ? std::invoke(method, *port, args...) : FALSE;
}

// The same for the calls that fill or take one record: the handle is
// checked first, then a null record fails with ERROR_INVALID_PARAMETER.
template <typename Method, typename Record>
BOOL CallPortWith(HANDLE file, Record* record, Method method) {
  // With both a bad handle and a null record, the caller sees ERROR_INVALID_HANDLE, because the
  // lookup comes first.
  auto port = LookupPort(file);
  if (!port) return FALSE;
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The record goes on as a reference, so the port methods called this way need no null check of
  // their own.
  return std::invoke(method, *port, *record);
}

// Everything up to the claim can fail by just setting the last error. Once the claim is taken,
// each failing path has to give it back, by hand or through the port's destructor.
HANDLE OpenCommPort(LPCSTR name, DWORD /*desired_access*/, DWORD /*share_mode*/, DWORD creation_disposition,
                    DWORD flags_and_attributes) {
  const int number = ComNumber(name);
  if (number == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (creation_disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  PortTarget target;
  if (DWORD error = LookupPortTarget(number, target); error != 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Ttys and sockets run on real time: a bubble member blocked on them
  // would stop its bubble's clock.
  if (target.kind != PortKind::Loopback && InVirtualTime()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  const std::string claim = target.Claim();
  // The device is claimed before a backend is made, so a second open of it is refused before it
  // can disturb the line in use.
  if (DWORD refused = ClaimPort(claim); refused != 0) {
    SetLastError(refused);
    return INVALID_HANDLE_VALUE;
  }
  std::unique_ptr<CommBackend> backend;
  DWORD error = 0;
  switch (target.kind) {
    case PortKind::Loopback: backend = MakeLoopbackBackend(target.name, error); break;
    case PortKind::Tty: backend = MakeTermiosBackend(target.path); break;
    case PortKind::Rfc2217: backend = MakeRfc2217Backend(target.host, target.port); break;
  }
  // No CommPort owns the claim yet, so it is released by hand. Only the loopback constructor fills
  // in `error`; a zero falls back to ERROR_FILE_NOT_FOUND so that the failure never reports
  // success.
  if (!backend) {
    ReleasePort(claim);
    SetLastError(error != 0 ? error : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // From here the port owns the claim and its destructor releases it. The overlapped flag is fixed
  // for the port's life and decides whether calls use the caller's OVERLAPPED or block.
  auto port = std::make_shared<CommPort>(claim, (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0, std::move(backend));
  if (DWORD start_error = port->Start(); start_error != 0) {
    port.reset();  // releases the claim
    // Set after the port is gone, because closing it runs code that may itself change the last
    // error.
    SetLastError(start_error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = HandleTable::Instance().Insert(port);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Installed when the library loads, so that CreateFileA knows COM names.
const bool g_comm_hook_installed = [] {
  SetDeviceOpenHook(&OpenCommPort);
  return true;
}();

// Applies one item to `dcb`. Key and value arrive in lower case from BuildCommDCBA. An unknown key
// or a value out of range gives false; fields set by earlier items stay changed, which is harmless
// because the caller passes a working copy.
bool ParseModeValue(const std::string& key, const std::string& value, DCB& dcb) {
  if (key == "baud") {
    // Seven digits at most keep the sum below 10,000,000, so the DWORD cannot wrap before the
    // range check. "9600" builds up as 9, 96, 960, 9600.
    if (value.empty() || value.size() > 7) return false;
    DWORD baud = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return false;
      baud = baud * 10 + static_cast<DWORD>(c - '0');
    }
    if (baud < 50 || baud > 4000000) return false;
    dcb.BaudRate = baud;
  } else if (key == "parity") {
    if (value.size() != 1) return false;
    switch (std::tolower(static_cast<unsigned char>(value[0]))) {
      case 'n': dcb.Parity = NOPARITY; break;
      case 'o': dcb.Parity = ODDPARITY; break;
      case 'e': dcb.Parity = EVENPARITY; break;
      case 'm': dcb.Parity = MARKPARITY; break;
      case 's': dcb.Parity = SPACEPARITY; break;
      default: return false;
    }
    // Keeps the flag in step with the parity: "parity=e" sets it to 1, "parity=n" clears it again.
    dcb.fParity = dcb.Parity != NOPARITY;
  } else if (key == "data") {
    if (value.size() != 1 || value[0] < '5' || value[0] > '8') return false;
    dcb.ByteSize = static_cast<BYTE>(value[0] - '0');
  } else if (key == "stop") {
    if (value == "1") {
      dcb.StopBits = ONESTOPBIT;
    } else if (value == "1.5") {
      dcb.StopBits = ONE5STOPBITS;
    } else if (value == "2") {
      dcb.StopBits = TWOSTOPBITS;
    } else {
      return false;
    }
  } else if (key == "dtr" || key == "rts") {
    // The values 1 and 0 are those of the enable and disable settings of both fields, so one
    // variable serves DTR and RTS.
    DWORD control = 0;
    if (value == "on") {
      control = 1;
    } else if (value != "off") {
      return false;
    }
    if (key == "dtr") {
      dcb.fDtrControl = control;
    } else {
      dcb.fRtsControl = control;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

}  // namespace winplat

using winplat::CallPort;
using winplat::CallPortWith;
using winplat::CommPort;

extern "C" {

// Splits the text at spaces, tabs and commas and applies the items from left to right, so a
// repeated key takes its last value. "baud=9600,parity=e data=7" gives BaudRate 9600, EVENPARITY
// with fParity 1, and ByteSize 7.
BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb) {
  if (definition == nullptr || dcb == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Parsing works on a copy of the caller's record: settings the text does not name keep their
  // values, and a failure halfway leaves the caller's record untouched.
  DCB built = *dcb;
  const std::string text(definition);
  std::size_t pos = 0;
  bool any = false;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
    // Trailing separators end the loop here; otherwise they would yield an empty item, which fails
    // for want of an equals sign.
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ',') ++end;
    const std::string item = text.substr(pos, end - pos);
    pos = end;
    // An item must hold its own equals sign. "baud = 9600" is refused, since the spaces make
    // "baud" an item by itself.
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::string key = item.substr(0, equals);
    std::string value = item.substr(equals + 1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!winplat::ParseModeValue(key, value, built)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    any = true;
  }
  // An empty text, or one of separators only, is an error rather than a successful call that
  // changes nothing.
  if (!any) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  built.DCBlength = sizeof(DCB);
  // No key covers these flow control fields, so they are forced off whatever the caller's record
  // held before.
  built.fBinary = 1;
  built.fOutxCtsFlow = 0;
  built.fOutxDsrFlow = 0;
  built.fOutX = 0;
  built.fInX = 0;
  *dcb = built;
  return TRUE;
}

BOOL GetCommState(HANDLE file, LPDCB dcb) { return CallPortWith(file, dcb, &CommPort::GetState); }

BOOL SetCommState(HANDLE file, LPDCB dcb) { return CallPortWith(file, dcb, &CommPort::SetState); }

BOOL SetupComm(HANDLE file, DWORD in_queue, DWORD out_queue) {
  return CallPort(file, &CommPort::Setup, in_queue, out_queue);
}

BOOL SetCommMask(HANDLE file, DWORD event_mask) { return CallPort(file, &CommPort::SetMask, event_mask); }

BOOL GetCommMask(HANDLE file, LPDWORD event_mask) { return CallPortWith(file, event_mask, &CommPort::GetMask); }

// Goes through CallPort, not CallPortWith, because WaitEvent checks the mask pointer itself and
// also needs the overlapped record.
BOOL WaitCommEvent(HANDLE file, LPDWORD event_mask, LPOVERLAPPED overlapped) {
  return CallPort(file, &CommPort::WaitEvent, event_mask, overlapped);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat) {
  return CallPort(file, &CommPort::ClearError, errors, stat);
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  return CallPortWith(file, timeouts, &CommPort::GetTimeouts);
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  return CallPortWith(file, timeouts, &CommPort::SetTimeouts);
}

BOOL PurgeComm(HANDLE file, DWORD flags) { return CallPort(file, &CommPort::Purge, flags); }

BOOL EscapeCommFunction(HANDLE file, DWORD function) { return CallPort(file, &CommPort::Escape, function); }

BOOL GetCommModemStatus(HANDLE file, LPDWORD modem_status) {
  return CallPortWith(file, modem_status, &CommPort::GetModemStatus);
}

// The handle only finds the port; the outcome is read from the overlapped record, which the port
// filled in when the call completed.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  return CallPort(file, &CommPort::OverlappedResult, overlapped, transferred, wait);
}

// Ends the port's outstanding read, write and event wait, whichever thread started them.
BOOL CancelIo(HANDLE file) { return CallPort(file, &CommPort::Cancel); }

BOOL TakeCommNote(HANDLE file, LPSTR buffer, DWORD size) { return CallPort(file, &CommPort::TakeNote, buffer, size); }

}  // extern "C"

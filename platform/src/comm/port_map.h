// The port map: which device stands behind a COM name.
#pragma once

#include <winplat/types.h>

#include <cstdint>
#include <string>

namespace winplat {

enum class PortKind { Tty, Rfc2217, Loopback };

struct PortTarget {
  PortKind kind = PortKind::Tty;
  std::string path;      // Tty: the device path
  std::string host;      // Rfc2217
  std::uint16_t port = 0;
  std::string name;      // Loopback: the model's name
  // The key under which an open holds the device exclusively.
  std::string Claim() const;
};

// The number of a COM name ("COM5", "\\\\.\\com5" -> 5), or 0 if it is not one.
int ComNumber(const char* name);

// Reads a target text ("/dev/ttyUSB0", "rfc2217://127.0.0.1:7000",
// "loopback:NAME"); false if it is none of them.
bool ParsePortTarget(const std::string& text, PortTarget& target);

// The target of COM port `number` from HKEY_LOCAL_MACHINE\Software\Recvdev\Ports
// (value "COM<number>"), or /dev/ttyS<number-1> when there is no value.
// 0 or an error code: ERROR_BAD_PATHNAME for a value that is not a string
// naming a target.
// `value`, when given, receives the value's text ("" when there is none).
DWORD LookupPortTarget(int number, PortTarget& target, std::string* value = nullptr);

}  // namespace winplat

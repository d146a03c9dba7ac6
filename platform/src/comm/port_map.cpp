// The port map: COM names to ttys, network serial servers and device models, from the registry.
#include "comm/port_map.h"

#include <winplat/comm.h>
#include <winplat/errors.h>
#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cstring>
#include <optional>
#include <vector>

namespace winplat {

namespace {

// Turns a COM name into the device behind it. ComNumber reduces the name to 1 to 255,
// LookupPortTarget reads that number's registry value, and ParsePortTarget turns the text into a
// PortTarget, whose Claim gives the key for exclusive use. DescribeComPort runs the same chain but
// answers in a sentence for people. No state is kept between calls, so each lookup reads the
// registry again.
constexpr const char* kPortsKey = "Software\\Recvdev\\Ports";
constexpr const char* kRfc2217Prefix = "rfc2217://";
constexpr const char* kLoopbackPrefix = "loopback:";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Splits at the last colon, so the colons of a bracketed IPv6 host stay in the host: "[::1]:7000"
// gives "::1" and 7000. `host` may already be overwritten when this returns false.
bool ParseHostPort(const std::string& text, std::string& host, std::uint16_t& port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  unsigned long value = 0;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    // At most five digits pass, so the sum stays within 99999 and cannot overflow before the range
    // check.
    if (text[i] < '0' || text[i] > '9' || i - colon > 5) return false;
    value = value * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  for (char c : host) {
    if (c <= ' ' || c == '/' || c == '@') return false;
  }
  return true;
}

}  // namespace

std::string PortTarget::Claim() const {
  switch (kind) {
    case PortKind::Tty: return "tty:" + path;
    case PortKind::Rfc2217: return "rfc2217:" + host + ":" + std::to_string(port);
    case PortKind::Loopback: return "loopback:" + name;
  }
  return {};
}

int ComNumber(const char* name) {
  if (name == nullptr) return 0;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  // OR with 0x20 folds ASCII upper case to lower. A short name ends the test at its terminator,
  // since 0 | 0x20 matches no letter, so nothing past it is read.
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return 0;
  int value = 0;
  const char* digits = name + 3;
  // No leading zero, so "COM0" and "COM05" are refused and each port has one spelling of its
  // number.
  if (*digits < '1' || *digits > '9') return 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    // A fourth character after "COM" fails here, as does a trailing one such as the colon of
    // "COM5:".
    if (*p < '0' || *p > '9' || p - digits >= 3) return 0;
    value = value * 10 + (*p - '0');
  }
  return value <= 255 ? value : 0;
}

// Works on a local copy, so `target` is unchanged on failure and on success holds defaults in the
// fields of the other kinds.
bool ParsePortTarget(const std::string& text, PortTarget& target) {
  PortTarget parsed;
  if (StartsWith(text, kRfc2217Prefix)) {
    parsed.kind = PortKind::Rfc2217;
    if (!ParseHostPort(text.substr(std::strlen(kRfc2217Prefix)), parsed.host, parsed.port)) return false;
  } else if (StartsWith(text, kLoopbackPrefix)) {
    parsed.kind = PortKind::Loopback;
    parsed.name = text.substr(std::strlen(kLoopbackPrefix));
    if (parsed.name.empty()) return false;
  } else if (!text.empty() && text.front() == '/' && text.find('\0') == std::string::npos) {
    parsed.kind = PortKind::Tty;
    parsed.path = text;
  } else {
    return false;
  }
  target = parsed;
  return true;
}

DWORD LookupPortTarget(int number, PortTarget& target, std::string* value) {
  if (number < 1 || number > 255) return ERROR_FILE_NOT_FOUND;
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_READ, &key);
  std::string value_text;
  bool have_value = false;
  if (status == ERROR_SUCCESS) {
    const std::string value_name = "COM" + std::to_string(number);
    DWORD type = 0;
    DWORD size = 0;
    status = RegQueryValueExA(key, value_name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
      // `size` counts bytes as stored; refusing 0 and more than 4096 bounds the buffer allocated
      // below.
      if (type != REG_SZ || size == 0 || size > 4096) {
        RegCloseKey(key);
        return ERROR_BAD_PATHNAME;
      }
      std::vector<BYTE> data(size);
      status = RegQueryValueExA(key, value_name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_SUCCESS) {
        // Stored data need not end in a NUL, so the scan is bounded by `size`; the text stops at
        // the first NUL if there is one.
        value_text.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), size));
        have_value = true;
      }
    }
    RegCloseKey(key);
  }
  if (value != nullptr) *value = value_text;
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(status);
  // Reached without a value only when the key or the value is missing: COM1 then maps to
  // /dev/ttyS0. A value that is present but empty goes on to the parser and is refused instead.
  if (!have_value) {
    target = PortTarget{};
    target.kind = PortKind::Tty;
    target.path = "/dev/ttyS" + std::to_string(number - 1);
    return 0;
  }
  if (!ParsePortTarget(value_text, target)) return ERROR_BAD_PATHNAME;
  return 0;
}

// Fills `text` on either outcome: the device when true, the reason when false. It only consults
// the map and does not open the device.
bool DescribeComPort(const char* name, std::string& text) {
  const int number = ComNumber(name);
  if (number == 0) {
    text = "'" + Printable(name != nullptr ? name : "") + "' is not a COM name (COM1 to COM255)";
    return false;
  }
  const std::string com = "COM" + std::to_string(number);
  PortTarget target;
  std::string value;
  const DWORD error = LookupPortTarget(number, target, &value);
  if (error == ERROR_BAD_PATHNAME) {
    text = "the port map's value for " + com + " (HKEY_LOCAL_MACHINE\\" + kPortsKey + "), '" + Printable(value) +
           "', names no serial port; it takes /dev/PATH (a local tty), rfc2217://HOST:PORT (a network serial "
           "server) or loopback:NAME (an in-process device model)";
    return false;
  }
  if (error == ERROR_BADDB) {
    const std::optional<RegistryParseError> parse = LastRegistryParseError();
    text = "the registry file cannot be read" + (parse ? ": " + parse->ToString() : std::string());
    return false;
  }
  if (error != 0) {
    text = "the port map for " + com + " cannot be read (error " + std::to_string(error) + ")";
    return false;
  }
  switch (target.kind) {
    case PortKind::Tty:
      // An empty `value` here can only mean that none is stored, because an empty stored one has
      // already failed as ERROR_BAD_PATHNAME.
      text = Printable(target.path) + (value.empty() ? " (local tty, the default: the port map has no " + com + ")"
                                                     : std::string(" (local tty)"));
      break;
    case PortKind::Rfc2217:
      text = Printable(value) + " (network serial server)";
      break;
    case PortKind::Loopback:
      text = Printable(value) + " (in-process device model)";
      break;
  }
  return true;
}

}  // namespace winplat

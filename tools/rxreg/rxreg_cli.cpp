// rxreg's commands: export, import, get, set and delete on the registry file.
#include "rxreg_cli.h"

#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <strings.h>

namespace {

// Runs one registry command from the command line and turns its outcome into an exit code.
// RunRxreg takes leading options off the arguments, then hands the rest to the function for the
// named command. That function checks its arguments, splits the key into root and subpath and
// calls the winplat registry functions. The commands print results to the output stream but no
// errors: they return a Failure, which RunRxreg writes to the error stream in one place. The
// --file option must be handled before any registry call, as it picks the file through an
// environment variable.
constexpr char kUsage[] =
    "usage: rxreg [--file PATH] COMMAND [ARGS]\n"
    "\n"
    "Reads and writes the registry file of the receiver driver set.\n"
    "\n"
    "commands:\n"
    "  export [KEY]             print KEY and everything below it (default: all) as REGEDIT4 text\n"
    "  import FILE              merge a REGEDIT4 file (- for standard input) into the registry\n"
    "  get KEY [VALUE]          print one value's data, or all of KEY's values as REGEDIT4 lines\n"
    "  set KEY VALUE --sz TEXT | --dword N | --binary HEX\n"
    "                           store a value, creating KEY if needed\n"
    "  delete KEY [VALUE]       delete a value, or KEY with everything below it\n"
    "\n"
    "KEY is HKEY_LOCAL_MACHINE\\... or HKEY_CURRENT_USER\\... (HKLM, HKCU for short); VALUE @\n"
    "is the key's default value. N is decimal or 0x-hex; HEX is bytes such as 01,00 or 0100.\n"
    "get prints text values as they are, numbers in decimal and other data as hex bytes.\n"
    "\n"
    "options:\n"
    "  --file PATH              use this registry file (default: $RECVDEV_REGISTRY, else\n"
    "                           $XDG_CONFIG_HOME/recvdev/registry.reg, else\n"
    "                           ~/.config/recvdev/registry.reg)\n"
    "  --help                   show this text\n"
    "\n"
    "exit status: 0 done, 1 key or value not found, 2 bad usage or registry error\n";

// What each command returns, on success too: kRxregOk with an empty message. The code becomes the
// exit status, and the message is printed only when the code is not kRxregOk.
struct Failure {
  int code;
  std::string message;
};

// A KEY argument: its root and the path below it.
struct KeyArg {
  HKEY root = nullptr;
  std::string sub;
};

// Splits at the first backslash, so HKLM\Software\X gives the HKLM root and the subpath
// Software\X. Root names match in any case. With no backslash the whole text is the root and the
// subpath is empty, which means the root key itself. On false the key is left unchanged.
bool ParseKey(const std::string& text, KeyArg& key) {
  std::size_t slash = text.find('\\');
  std::string root = text.substr(0, slash);
  if (strcasecmp(root.c_str(), "HKEY_LOCAL_MACHINE") == 0 || strcasecmp(root.c_str(), "HKLM") == 0) {
    key.root = HKEY_LOCAL_MACHINE;
  } else if (strcasecmp(root.c_str(), "HKEY_CURRENT_USER") == 0 || strcasecmp(root.c_str(), "HKCU") == 0) {
    key.root = HKEY_CURRENT_USER;
  } else {
    return false;
  }
  key.sub = slash == std::string::npos ? "" : text.substr(slash + 1);
  return true;
}

// A null name is how the registry functions are asked for a key's default value. Otherwise the
// pointer reaches into `name`, so it is good only while that string lives and is not changed.
const char* ValueName(const std::string& name) { return name == "@" ? nullptr : name.c_str(); }

// The one-line reason for a registry error; `what` names the key or value.
Failure RegistryFailure(LONG error, const std::string& what,
                        const std::optional<winplat::RegistryParseError>& parse_error = std::nullopt) {
  // Only these two errors give kRxregNotFound; the rest give kRxregFailed, so a script can tell a
  // missing key from a broken registry.
  if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND) || error == static_cast<LONG>(ERROR_KEY_DELETED)) {
    return {kRxregNotFound, what + ": not found"};
  }
  if (error == static_cast<LONG>(ERROR_BADDB)) {
    // Export and import hand over their own parse error. The Reg* calls return only a number, so
    // for them the detail comes from the last error recorded by winplat.
    auto parse = parse_error ? parse_error : winplat::LastRegistryParseError();
    return {kRxregFailed, parse ? parse->ToString() : "the registry file cannot be read"};
  }
  if (error == static_cast<LONG>(ERROR_REGISTRY_IO_FAILED)) {
    return {kRxregFailed, "cannot read or write the registry file " + winplat::RegistryFilePath()};
  }
  if (error == static_cast<LONG>(ERROR_BAD_PATHNAME)) return {kRxregFailed, what + ": bad key path"};
  if (error == static_cast<LONG>(ERROR_INVALID_PARAMETER)) return {kRxregFailed, what + ": bad name"};
  return {kRxregFailed, what + ": registry error " + std::to_string(error)};
}

// Closes the key on every way out of a command, early error returns included. Out() is meant for
// one open call per object: a second one would overwrite the handle without closing the first. A
// failed open that leaves the handle null closes nothing.
class OpenedKey {
 public:
  ~OpenedKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  HKEY* Out() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// Accepts two forms. With a comma, each item is one or two digits, so 1,a0 gives the bytes 01 a0.
// Without one, digits are taken in pairs, so 01a0 gives the same bytes and 100 is refused for its
// odd length. Empty text gives an empty list, not a failure.
std::optional<std::vector<BYTE>> ParseHex(const std::string& text) {
  std::vector<BYTE> bytes;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.find(',') != std::string::npos) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
      // The two-digit limit keeps the value at 255 or less, so the cast to BYTE below loses
      // nothing.
      if (item.empty() || item.size() > 2) return std::nullopt;
      int value = 0;
      for (char c : item) {
        if (digit(c) < 0) return std::nullopt;
        value = value * 16 + digit(c);
      }
      bytes.push_back(static_cast<BYTE>(value));
    }
    // getline yields no empty item after a final comma, so the loop accepts 01, and the ending has
    // to be checked here.
    if (text.back() == ',') return std::nullopt;
    return bytes;
  }
  if (text.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    if (digit(text[i]) < 0 || digit(text[i + 1]) < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return bytes;
}

std::optional<DWORD> ParseNumber(const std::string& text) {
  // strtoull would accept a sign and wrap negative numbers round to large positive ones. It would
  // also read empty text as 0 with `end` on the terminator, which the check below would pass.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // The wide type lets a number past 32 bits be seen and refused instead of cut: 4294967296 fails
  // the range check, where a DWORD would hold 0. Text such as 12x fails because `end` stops at the
  // x.
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(value);
}

// Formats data for `get` with a value name. Text stops at the first zero byte, which drops the
// stored terminator.
std::string PlainData(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
  }
  // The bytes are stored lowest first: 10 27 00 00 is 0x2710 and prints as 10000. A REG_DWORD of
  // another length falls through to the hex form.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD value = static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
                  (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
    return std::to_string(value);
  }
  std::string out;
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ',';
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

Failure Export(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() > 1) return {kRxregFailed, "export takes at most one KEY"};
  std::string key = args.empty() ? "" : args[0];
  KeyArg parsed;
  // Parsing only checks the root here; the export call gets the key as typed. An empty key skips
  // the check and stands for the whole registry.
  if (!key.empty() && !ParseKey(key, parsed)) return {kRxregFailed, key + ": unknown root key"};
  winplat::RegistryResult result = winplat::ExportRegistry(key);
  if (result.error != ERROR_SUCCESS) return RegistryFailure(result.error, key, result.parse_error);
  out << result.text;
  return {kRxregOk, ""};
}

Failure Import(const std::vector<std::string>& args, std::istream& in) {
  if (args.size() != 1) return {kRxregFailed, "import takes one FILE"};
  std::stringstream text;
  if (args[0] == "-") {
    text << in.rdbuf();
  } else {
    std::ifstream file(args[0], std::ios::binary);
    if (!file) return {kRxregFailed, args[0] + ": cannot open"};
    text << file.rdbuf();
    if (file.bad()) return {kRxregFailed, args[0] + ": cannot read"};
  }
  // The second argument names the source of the text, with a readable name in place of the dash.
  winplat::RegistryResult result =
      winplat::ImportRegistry(text.str(), args[0] == "-" ? "<standard input>" : args[0]);
  if (result.error != ERROR_SUCCESS) return RegistryFailure(result.error, args[0], result.parse_error);
  return {kRxregOk, ""};
}

Failure Get(const std::vector<std::string>& args, std::ostream& out) {
  if (args.empty() || args.size() > 2) return {kRxregFailed, "get takes KEY [VALUE]"};
  KeyArg key;
  if (!ParseKey(args[0], key)) return {kRxregFailed, args[0] + ": unknown root key"};
  OpenedKey opened;
  if (LONG error = RegOpenKeyExA(key.root, key.sub.c_str(), 0, KEY_READ, opened.Out()); error != ERROR_SUCCESS) {
    return RegistryFailure(error, args[0]);
  }
  if (args.size() == 2) {
    DWORD type = 0;
    DWORD size = 0;
    const std::string what = args[0] + " " + args[1];
    // The first query passes no buffer and only learns the size; the second fills a buffer of that
    // size.
    LONG error = RegQueryValueExA(opened.Get(), ValueName(args[1]), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (error == ERROR_SUCCESS) error = RegQueryValueExA(opened.Get(), ValueName(args[1]), nullptr, &type, data.data(), &size);
    if (error != ERROR_SUCCESS) return RegistryFailure(error, what);
    data.resize(size);
    out << PlainData(type, data) << "\n";
    return {kRxregOk, ""};
  }
  // Walks the values by index until the registry reports no more items, so a key without values
  // prints nothing and still succeeds.
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD name_size = sizeof(name);
    DWORD type = 0;
    DWORD size = 0;
    LONG error = RegEnumValueA(opened.Get(), index, name, &name_size, nullptr, &type, nullptr, &size);
    if (error == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    std::vector<BYTE> data(size);
    // The sizing call replaced name_size with the length of the name, without its terminator. Left
    // at 4 for a name like Port, it would be too small for the 5 bytes the second call needs, so
    // the full buffer size is restored.
    name_size = sizeof(name);
    if (error == ERROR_SUCCESS) {
      error = RegEnumValueA(opened.Get(), index, name, &name_size, nullptr, &type, data.data(), &size);
    }
    if (error != ERROR_SUCCESS) return RegistryFailure(error, args[0]);
    out << winplat::FormatRegistryValue(name, type, data.data(), size) << "\n";
  }
  return {kRxregOk, ""};
}

// The data is parsed in full before the key is created, so a bad number or bad hex leaves the
// registry untouched.
Failure Set(const std::vector<std::string>& args) {
  if (args.size() != 4) return {kRxregFailed, "set takes KEY VALUE --sz TEXT | --dword N | --binary HEX"};
  KeyArg key;
  if (!ParseKey(args[0], key)) return {kRxregFailed, args[0] + ": unknown root key"};
  const std::string& kind = args[2];
  const std::string& given = args[3];
  DWORD type = 0;
  std::vector<BYTE> data;
  if (kind == "--sz") {
    if (given.find('\0') != std::string::npos) return {kRxregFailed, "--sz text holds a zero byte"};
    type = REG_SZ;
    data.assign(given.begin(), given.end());
    // The terminator is part of the stored data: OK is written as the three bytes 4f 4b 00.
    data.push_back(0);
  } else if (kind == "--dword") {
    auto number = ParseNumber(given);
    if (!number) return {kRxregFailed, "--dword needs a number from 0 to 4294967295, not " + given};
    type = REG_DWORD;
    // Lowest byte first, the order PlainData reads back: 10000 is stored as 10 27 00 00.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(*number >> (8 * i)));
  } else if (kind == "--binary") {
    auto bytes = ParseHex(given);
    if (!bytes) return {kRxregFailed, "--binary needs hex bytes such as 01,00 or 0100, not " + given};
    type = REG_BINARY;
    data = *bytes;
  } else {
    return {kRxregFailed, "set needs --sz, --dword or --binary, not " + kind};
  }
  OpenedKey opened;
  if (LONG error = RegCreateKeyExA(key.root, key.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                   opened.Out(), nullptr);
      error != ERROR_SUCCESS) {
    return RegistryFailure(error, args[0]);
  }
  LONG error = RegSetValueExA(opened.Get(), ValueName(args[1]), 0, type, data.data(), static_cast<DWORD>(data.size()));
  if (error != ERROR_SUCCESS) return RegistryFailure(error, args[0] + " " + args[1]);
  return {kRxregOk, ""};
}

Failure Delete(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return {kRxregFailed, "delete takes KEY [VALUE]"};
  KeyArg key;
  if (!ParseKey(args[0], key)) return {kRxregFailed, args[0] + ": unknown root key"};
  if (args.size() == 1) {
    if (key.sub.empty()) return {kRxregFailed, args[0] + ": a root key cannot be deleted"};
    LONG error = RegDeleteKeyA(key.root, key.sub.c_str());
    return error == ERROR_SUCCESS ? Failure{kRxregOk, ""} : RegistryFailure(error, args[0]);
  }
  OpenedKey opened;
  if (LONG error = RegOpenKeyExA(key.root, key.sub.c_str(), 0, KEY_WRITE, opened.Out()); error != ERROR_SUCCESS) {
    return RegistryFailure(error, args[0]);
  }
  LONG error = RegDeleteValueA(opened.Get(), ValueName(args[1]));
  return error == ERROR_SUCCESS ? Failure{kRxregOk, ""} : RegistryFailure(error, args[0] + " " + args[1]);
}

}  // namespace

int RunRxreg(const std::vector<std::string>& all_args, std::istream& in, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args = all_args;
  // Options count only before the command. The loop stops at the first argument without a leading
  // --, so the --sz of `set` reaches that command untouched.
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args[0] == "--help") {
      out << kUsage;
      return kRxregOk;
    }
    if (args[0] == "--file") {
      if (args.size() < 2 || args[1].empty()) {
        err << "rxreg: --file needs a PATH\n";
        return kRxregFailed;
      }
      ::setenv("RECVDEV_REGISTRY", args[1].c_str(), 1);
      // Drops the option and its path so the loop sees the next argument. A repeated --file
      // overrides the earlier one, and the variable stays set in the process after RunRxreg
      // returns.
      args.erase(args.begin(), args.begin() + 2);
      continue;
    }
    err << "rxreg: unknown option " << winplat::Printable(args[0]) << " (see rxreg --help)\n";
    return kRxregFailed;
  }
  if (args.empty()) {
    err << "rxreg: no command given (see rxreg --help)\n";
    return kRxregFailed;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  // Stands as the result unless one of the names below matches and replaces it.
  Failure result{kRxregFailed, "unknown command " + command + " (see rxreg --help)"};
  if (command == "export") {
    result = Export(args, out);
  } else if (command == "import") {
    result = Import(args, in);
  } else if (command == "get") {
    result = Get(args, out);
  } else if (command == "set") {
    result = Set(args);
  } else if (command == "delete") {
    result = Delete(args);
  }
  // Messages quote keys, names and lines of the user's: none reaches the terminal raw.
  if (result.code != kRxregOk) err << "rxreg: " << winplat::Printable(result.message) << "\n";
  out.flush();
  return result.code;
}

// rxsetup: installs, lists, shows and removes the receiver as setup and Device Manager would.
#include "setup_commands.h"

#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/printable.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: rxsetup [--registry FILE] COMMAND [ARGS]\n"
    "\n"
    "Installs the receiver the way setup and Device Manager do: through the class\n"
    "installer (RXCLASS), the device installer (RXSETUP) and the property page\n"
    "provider (RXPAGES), into the registry that the device module reads.\n"
    "\n"
    "commands:\n"
    "  install [--inf FILE] [--web[=127.0.0.1:PORT]]\n"
    "                         add the receiver by hand: detection on COM1 to COM9,\n"
    "                         the port prompt when nothing answers, the settings written\n"
    "  enumerate [--inf FILE] the serial enumerator's part: a node per existing COM\n"
    "                         port, detection on each, a receiver found installed with\n"
    "                         its port taken from the port's node\n"
    "  list [--json]          the installed Wireless devices with their port and power\n"
    "                         settings\n"
    "  properties DEVICE [--web[=127.0.0.1:PORT]]\n"
    "                         the device's property sheet with the Port Settings page\n"
    "  remove DEVICE          remove the device's node and its software key\n"
    "\n"
    "DEVICE is a device ID (Root\\Wireless\\0000) or a class key (Wireless\\0000), as\n"
    "rxsetup list shows them. FILE defaults to receiver.inf beside this program.\n"
    "--web shows the port prompt, the property sheet and message boxes on a local\n"
    "web page, whose address is the first line on standard error. Without it,\n"
    "message boxes are written to standard error and answered with their default\n"
    "button, the port prompt is closed with OK (the port it comes up with), and\n"
    "the property sheet with Cancel (nothing written); a line on standard error\n"
    "says so.\n"
    "\n"
    "options:\n"
    "  --registry FILE    use FILE as the registry (sets RECVDEV_REGISTRY)\n"
    "  --help             show this text (also after a command)\n"
    "\n"
    "exit codes: 0 done, 1 setup failed or no such device (nothing is left\n"
    "            half-installed), 2 bad command line, 3 an installer library or the\n"
    "            detection bridge cannot be loaded\n";

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "rxsetup: %s (see --help)\n", reason.c_str());
  return rxsetup::kExitUsage;
}

struct CommandLine {
  std::string command;
  std::vector<std::string> positional;
  std::optional<std::string> inf;
  bool json = false;
  bool web = false;
};

// Nothing to go on, else the exit code (kExitOk for --help).
std::optional<int> Parse(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return rxsetup::kExitOk;
    } else if (arg == "--registry") {
      const char* file = value();
      if (file == nullptr || *file == '\0') return UsageError("--registry needs a file");
      ::setenv("RECVDEV_REGISTRY", file, 1);
    } else if (arg == "--inf") {
      const char* file = value();
      if (file == nullptr || *file == '\0') return UsageError("--inf needs a file");
      line.inf = file;
    } else if (arg == "--json") {
      line.json = true;
    } else if (std::string error; winplat::TakeWebDesktopOption(argv[i], error) != winplat::WebOption::NotIt) {
      if (!error.empty()) return UsageError("--web: " + error);
      line.web = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + winplat::Printable(arg) + "'");
    } else if (line.command.empty()) {
      line.command = arg;
    } else {
      line.positional.push_back(arg);
    }
  }
  if (line.command.empty()) return UsageError("no command given");
  struct Rule {
    const char* command;
    std::size_t arguments;
    bool inf, json, web;
  };
  static const Rule rules[] = {
      {"install", 0, true, false, true},   {"enumerate", 0, true, false, false},
      {"list", 0, false, true, false},      {"properties", 1, false, false, true},
      {"remove", 1, false, false, false},
  };
  for (const Rule& rule : rules) {
    if (line.command != rule.command) continue;
    if (line.positional.size() != rule.arguments) {
      return UsageError(line.command + (rule.arguments == 0 ? " takes no arguments" : " needs one DEVICE"));
    }
    if (line.inf && !rule.inf) return UsageError("--inf is for install and enumerate");
    if (line.json && !rule.json) return UsageError("--json is for list");
    if (line.web && !rule.web) return UsageError("--web is for install and properties");
    return std::nullopt;
  }
  return UsageError("unknown command '" + winplat::Printable(line.command) + "'");
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (std::optional<int> exit_code = Parse(argc, argv, line)) return *exit_code;
  const rxsetup::Output output;
  const std::string inf = line.inf.value_or(rxsetup::DefaultInfPath());
  const rxsetup::Desktop desktop = line.web ? rxsetup::Desktop::User : rxsetup::Desktop::Nobody;
  if (line.command == "install") return rxsetup::Install(inf, desktop, output);
  if (line.command == "enumerate") return rxsetup::Enumerate(inf, output);
  if (line.command == "list") return rxsetup::List(line.json, output);
  if (line.command == "properties") return rxsetup::Properties(line.positional[0], desktop, output);
  return rxsetup::Remove(line.positional[0], output);
}

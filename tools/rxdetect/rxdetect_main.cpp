// rxdetect: runs the receiver detection on a COM port and prints the result, the code and its text.
#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/module.h>
#include <winplat/printable.h>
#include <winplat/registry.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Turns one port name into a printed verdict and a process exit code. ParseOptions either fills
// Options or yields an exit code that ends the run before any module is loaded. After that, main
// publishes the registry override in the environment, loads the module, looks up two exports and
// calls the first for the detection, using the second only to put a failure code into words.
// Results go to stdout, while usage and loading problems go to stderr.
constexpr int kExitDetected = 0;
constexpr int kExitNotDetected = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoModule = 3;
// Room for the longest detection text (about 350 characters).
constexpr int kTextSize = 512;
// Longer names than this cannot be port names.
constexpr std::size_t kMaxPortName = 255;

constexpr char kUsage[] =
    "usage: rxdetect [options] PORT\n"
    "Runs the receiver's Plug and Play detection on PORT (COM1, COM2, ...) and\n"
    "prints the result, what stands behind the port, the receiver's serial\n"
    "number when it was read, the detection code and its text. The port map in\n"
    "the registry (HKEY_LOCAL_MACHINE\\Software\\Recvdev\\Ports) decides what is\n"
    "behind the name: a local tty (/dev/PATH), rfc2217://HOST:PORT, loopback:NAME,\n"
    "or by default /dev/ttyS<n-1>. A port that a running device context of\n"
    "this user holds, from its start-up detection until its worker ends, is\n"
    "reported as detected (code 0) without being opened; its serial number is\n"
    "then not read.\n"
    "\n"
    "options:\n"
    "  --registry FILE    use FILE as the registry (sets RECVDEV_REGISTRY)\n"
    "  --help             show this text\n"
    "\n"
    "exit codes: 0 detected, 1 not detected, 2 bad command line,\n"
    "            3 the device module recvdev.dll cannot be loaded\n";

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "rxdetect: %s (see --help)\n", reason.c_str());
  return kExitUsage;
}

struct Options {
  // Borrowed from argv, so it needs no freeing. Null means the option was not given.
  const char* registry = nullptr;
  std::string port;
};

// Nothing to go on, else the exit code (kExitDetected for --help).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitDetected;
    } else if (arg == "--registry") {
      options.registry = i + 1 < argc ? argv[++i] : nullptr;
      if (options.registry == nullptr || *options.registry == '\0') return UsageError("--registry needs a file");
    } else if (arg == "--") {
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + winplat::Printable(arg) + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return UsageError("no port given");
  if (positional.size() > 1) return UsageError("one port at a time, not " + std::to_string(positional.size()));
  options.port = positional[0];
  if (options.port.empty()) return UsageError("the port name is empty");
  if (options.port.size() > kMaxPortName) return UsageError("the port name is too long");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> exit_code = ParseOptions(argc, argv, options)) return *exit_code;
  if (options.registry != nullptr) ::setenv("RECVDEV_REGISTRY", options.registry, 1);

  // Loaded by name and looked up by export, as the setup bridge does, so the
  // module's load notification maps the block that running workers write.
  HMODULE module = LoadLibraryA("recvdev.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "rxdetect: cannot load the device module recvdev.dll (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return kExitNoModule;
  }
  auto detect = reinterpret_cast<decltype(&DetectDeviceSerialNumber)>(GetProcAddress(module, "DetectDeviceSerialNumber"));
  auto error_string = reinterpret_cast<decltype(&GetDeviceErrorString)>(GetProcAddress(module, "GetDeviceErrorString"));
  if (detect == nullptr || error_string == nullptr) {
    std::fprintf(stderr, "rxdetect: the device module lacks DetectDeviceSerialNumber or GetDeviceErrorString\n");
    FreeLibrary(module);
    return kExitNoModule;
  }

  const std::string port = winplat::Printable(options.port);
  std::string behind;
  winplat::DescribeComPort(options.port.c_str(), behind);
  DWORD serial_number = 0;
  const int found = detect(options.port.c_str(), &serial_number);
  const DWORD code = found != 0 ? 0 : GetLastError();
  int exit_code = kExitDetected;
  if (found != 0) {
    std::printf("%s: receiver detected\nport: %s\n", port.c_str(), behind.c_str());
    if (serial_number != 0) {
      std::printf("serial number: %lu (0x%08lX)\n", static_cast<unsigned long>(serial_number),
                  static_cast<unsigned long>(serial_number));
    } else {
      std::printf("serial number: not read (a running device context holds the port)\n");
    }
    std::printf("code: 0x%08lX\n", static_cast<unsigned long>(code));
  } else {
    char text[kTextSize] = {};
    error_string(code, text, kTextSize);
    std::printf("%s: receiver not detected\nport: %s\ncode: 0x%08lX\ntext: %s\n", port.c_str(), behind.c_str(),
                static_cast<unsigned long>(code), text);
    // The registry's own words for why it could not be read.
    if (code == ERROR_BADDB) {
      if (const auto parse = winplat::LastRegistryParseError()) {
        std::fprintf(stderr, "rxdetect: the registry file cannot be read: %s\n", parse->ToString().c_str());
      }
    }
    exit_code = kExitNotDetected;
  }
  std::fflush(stdout);
  FreeLibrary(module);
  return exit_code;
}

// rxmon: loads the device module, opens a context for a class key, and prints every message it delivers.
#include "message_format.h"
#include "simulator_control.h"

#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/msg.h>
#include <winplat/resource.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitDeviceFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoModule = 3;

constexpr DWORD kAddressMask = 0x1FFFFF;
// rxmon's own mark in every source it adds.
constexpr DWORD kClientMark = 0x72786D6E;  // "rxmn"

constexpr char kUsage[] =
    "usage: rxmon [options] CLASSKEY [ADDRESS...]\n"
    "\n"
    "Loads the device module (recvdev.dll) as a client does, creates a device context for\n"
    "the receiver whose class key is CLASSKEY (for example \"Wireless\\0000\"), adds one\n"
    "source per ADDRESS and prints every message the module delivers, until Ctrl-C or\n"
    "SIGTERM. ADDRESS is PRIMARY or PRIMARY/SECONDARY, each 0 to 0x1FFFFF (decimal or 0x\n"
    "hex), not both 0.\n"
    "\n"
    "options:\n"
    "  --registry FILE    use FILE as the registry (sets RECVDEV_REGISTRY)\n"
    "  --jsonl            print one JSON object per message: the record's fields, the text\n"
    "                     as an escaped string and as hex\n"
    "  --run              replay only: press Run in the Simulator Control dialog\n"
    "  --granularity N    replay only: packets per replay step, 1 to 10000 (10000 with --run)\n"
    "  --until-idle       with --run: exit once the whole packet log has been replayed and\n"
    "                     every message delivered\n"
    "  --web[=127.0.0.1:PORT]\n"
    "                     show the tray icon, dialogs and message boxes on a local web page\n"
    "                     (a free port unless PORT is given); its address, with the run's\n"
    "                     token, is printed on standard error\n"
    "  --help             show this text\n"
    "\n"
    "exit codes: 0 stopped (signal, or idle with --until-idle); 1 the context could not be\n"
    "created or a source was refused; 2 bad arguments; 3 the device module or one of its\n"
    "exports could not be loaded.\n";

struct Options {
  const char* registry = nullptr;
  rxmon::OutputFormat format = rxmon::OutputFormat::Text;
  bool run = false;
  std::optional<DWORD> granularity;
  bool until_idle = false;
  const char* class_key = nullptr;
  std::vector<tagWIRELESS_SOURCE> sources;
};

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "rxmon: %s (see --help)\n", reason.c_str());
  return kExitUsage;
}

std::optional<DWORD> ParseNumber(const std::string& text, DWORD max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return static_cast<DWORD>(value);
}

std::optional<tagWIRELESS_SOURCE> ParseAddress(const std::string& text, DWORD index) {
  const std::size_t slash = text.find('/');
  const std::optional<DWORD> primary = ParseNumber(text.substr(0, slash), kAddressMask);
  std::optional<DWORD> secondary = DWORD{0};
  if (slash != std::string::npos) secondary = ParseNumber(text.substr(slash + 1), kAddressMask);
  if (!primary || !secondary || (*primary == 0 && *secondary == 0)) return std::nullopt;
  return tagWIRELESS_SOURCE{sizeof(tagWIRELESS_SOURCE), index, *primary, *secondary, kClientMark};
}

// Nothing to go on, else the exit code (kExitOk for --help).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--registry") {
      options.registry = value();
      if (options.registry == nullptr || *options.registry == '\0') return UsageError("--registry needs a file");
    } else if (std::string error; winplat::TakeWebDesktopOption(argv[i], error) != winplat::WebOption::NotIt) {
      if (!error.empty()) return UsageError("--web: " + error);
    } else if (arg == "--jsonl") {
      options.format = rxmon::OutputFormat::JsonLines;
    } else if (arg == "--run") {
      options.run = true;
    } else if (arg == "--granularity") {
      const char* text = value();
      if (text == nullptr) return UsageError("--granularity needs a number");
      options.granularity = ParseNumber(text, rxmon::kMaxGranularity);
      if (!options.granularity || *options.granularity < rxmon::kMinGranularity) {
        return UsageError("--granularity must be between 1 and 10000, not '" + std::string(text) + "'");
      }
    } else if (arg == "--until-idle") {
      options.until_idle = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (options.until_idle && !options.run) return UsageError("--until-idle needs --run");
  if (positional.empty()) return UsageError("no class key given");
  options.class_key = positional[0];
  for (std::size_t i = 1; i < positional.size(); ++i) {
    std::optional<tagWIRELESS_SOURCE> source = ParseAddress(positional[i], static_cast<DWORD>(i));
    if (!source) return UsageError("bad address '" + std::string(positional[i]) + "'");
    options.sources.push_back(*source);
  }
  if (options.run && !options.granularity) options.granularity = rxmon::kMaxGranularity;
  return std::nullopt;
}

// The device module's exports, found by name as a client finds them.
struct DeviceModule {
  HMODULE module = nullptr;
  decltype(&CreateWirelessDeviceContext) create = nullptr;
  decltype(&DeleteDeviceContext) destroy = nullptr;
  decltype(&RegisterCallback) register_callback = nullptr;
  decltype(&AddSource) add_source = nullptr;

  template <typename F>
  bool Resolve(F& target, const char* name) {
    target = reinterpret_cast<F>(GetProcAddress(module, name));
    if (target == nullptr) std::fprintf(stderr, "rxmon: the device module has no export %s\n", name);
    return target != nullptr;
  }

  bool Load() {
    module = LoadLibraryA("recvdev.dll");
    if (module == nullptr) {
      std::fprintf(stderr, "rxmon: cannot load the device module recvdev.dll (error %lu)\n",
                   static_cast<unsigned long>(GetLastError()));
      return false;
    }
    return Resolve(create, "CreateWirelessDeviceContext") && Resolve(destroy, "DeleteDeviceContext") &&
           Resolve(register_callback, "RegisterCallback") && Resolve(add_source, "AddSource");
  }

  // Where the module writes its log: beside the program, named after its text 0.
  std::string LogPath() const {
    char program[260] = {};
    char base_name[252] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    if (LoadStringA(module, 0, base_name, sizeof base_name) == 0) std::strcpy(base_name, "recvdev");
    std::string path = program;
    path.resize(path.find_last_of('/') + 1);
    return path + base_name + ".log";
  }
};

const char* CodeMeaning(LONG code) {
  switch (code) {
    case RECVDEV_NOT_AVAILABLE: return "not available: a context is open, the class key is unknown, or no receiver was detected";
    case RECVDEV_START_FAILED: return "start-up failed";
    case RECVDEV_NOT_SUPPORTED: return "not supported";
    default: return "unexpected code";
  }
}

std::string Now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return text;
}

rxmon::OutputFormat g_format = rxmon::OutputFormat::Text;

void OnMessage(DWORD_PTR /*value*/, DWORD /*event*/, const BYTE* text, const tagWIRELESS_MESSINFO* info) {
  if (info == nullptr) return;
  const std::string line = rxmon::FormatMessage(g_format, Now(), text, *info);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Ctrl-C and SIGTERM are taken by a thread of their own (they are blocked
// everywhere else), which only sets the stop event the pump waits on.
void WatchSignals(HANDLE stop_event, sigset_t signals) {
  int signal_number = 0;
  if (sigwait(&signals, &signal_number) == 0) SetEvent(stop_event);
}

// Dispatches everything waiting; false once WM_QUIT came.
bool PumpWaiting() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    DispatchMessageA(&msg);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> done = ParseOptions(argc, argv, options)) return *done;
  g_format = options.format;
  if (options.registry != nullptr) ::setenv("RECVDEV_REGISTRY", options.registry, 1);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  HANDLE stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread(WatchSignals, stop_event, signals).detach();

  DeviceModule device;
  if (!device.Load()) return kExitNoModule;

  HWIRELESSCTX context = nullptr;
  const LONG code = device.create(options.class_key, &context);
  if (code != RECVDEV_OK) {
    std::fprintf(stderr, "rxmon: no device context for class key '%s': code %ld (%s); log: %s\n", options.class_key,
                 static_cast<long>(code), CodeMeaning(code), device.LogPath().c_str());
    FreeLibrary(device.module);
    return kExitDeviceFailed;
  }
  device.register_callback(context, OnMessage, 0);

  int exit_code = kExitOk;
  for (const tagWIRELESS_SOURCE& source : options.sources) {
    if (device.add_source(context, &source) != 0) {
      std::fprintf(stderr, "rxmon: source %06X/%06X was refused (the list holds 16)\n",
                   static_cast<unsigned>(source.primary), static_cast<unsigned>(source.secondary));
      exit_code = kExitDeviceFailed;
      break;
    }
  }

  HWND simulator = nullptr;
  if (exit_code == kExitOk && (options.run || options.granularity)) {
    simulator = rxmon::FindSimulatorDialog();
    if (simulator == nullptr) {
      std::fprintf(stderr, "rxmon: --run and --granularity need a replaying configuration (no Simulator Control)\n");
      exit_code = kExitUsage;
    } else {
      rxmon::SetGranularity(simulator, *options.granularity);
      if (options.run) rxmon::PressRun(simulator);
    }
  }

  while (exit_code == kExitOk) {
    if (!PumpWaiting()) break;
    if (options.until_idle) {
      const std::optional<rxmon::ReplayProgress> progress = rxmon::ReadProgress(simulator);
      if (progress && progress->Done()) break;
    }
    const DWORD woke = MsgWaitForMultipleObjects(1, &stop_event, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
  }

  device.destroy(context);
  FreeLibrary(device.module);
  return exit_code;
}

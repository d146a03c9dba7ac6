// rxmon: loads the device module, opens a context for a class key, and prints every message it delivers.
#include "forward_options.h"
#include "forwarder.h"
#include "message_format.h"
#include "message_filter.h"
#include "repeat_detector.h"
#include "simulator_control.h"
#include "status_payload.h"
#include "status_watch.h"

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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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
constexpr int kExitDeviceError = 4;

// --restart: the wait before the next try doubles from the first to the last.
constexpr DWORD kFirstRestartMs = 1000;
constexpr DWORD kLastRestartMs = 60000;

// rxmon's own mark in every source it adds.
constexpr DWORD kClientMark = 0x72786D6E;  // "rxmn"

constexpr char kUsageHead[] =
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
    "  --jsonl            print one JSON object per message, the message record (receive\n"
    "                     time, sequence number, id, source, kind, error indicator, text as\n"
    "                     a string and as hex, network time, repeat flag; see\n"
    "                     docs/message-record.md); and one per status change of the\n"
    "                     receiver (\"status\": \"receiver\" with its tray tip, or \"fatal\")\n"
    "  --run              replay only: press Run in the Simulator Control dialog\n"
    "  --granularity N    replay only: packets per replay step, 1 to 10000 (10000 with --run)\n"
    "  --until-idle       with --run: exit once the whole packet log has been replayed and\n"
    "                     every message delivered\n"
    "  --restart          after a fatal device error, or when the context cannot be created,\n"
    "                     delete it and create it again after 1 s, 2 s, 4 s ... up to 60 s\n"
    "  --status-every N   print a statistics line every N seconds (1 to 86400)\n"
    "  --repeat-window S  a message with the same text to the same source as one at most S\n"
    "                     seconds before it (0 to 86400, default 60; 0: none) is a repeat,\n"
    "                     marked \"repeat\" in its line and \"repeat\": true in its record\n"
    "  --drop-repeats     print no repeats\n"
    "  --source ADDR      print only messages for ADDR (PRIMARY or PRIMARY/SECONDARY; without\n"
    "                     a secondary, any secondary); may be given again for more sources\n"
    "  --kind KIND        print only messages of KIND: numeric, alphanumeric, tone-only or\n"
    "                     other; may be given again\n"
    "  --error WORD       print only messages whose error indicator is WORD: ok, errors or\n"
    "                     incomplete; may be given again\n"
    "  --match REGEX      print only messages whose text contains a match of REGEX (POSIX\n"
    "                     extended regular expression, case-sensitive)\n"
    "  --web[=127.0.0.1:PORT]\n"
    "                     show the tray icon, dialogs and message boxes on a local web page\n"
    "                     (a free port unless PORT is given); its address, with the run's\n"
    "                     token, is printed on standard error\n";
// Then the forwarding options (forward_options.cpp), then this.
constexpr char kUsageTail[] =
    "  --help             show this text\n"
    "\n"
    "exit codes: 0 stopped (signal, idle with --until-idle, or standard output closed); 1 the\n"
    "context could not be created or a source was refused; 2 bad arguments (or a settings\n"
    "file, spool or output file that cannot be used); 3 the device module or one of its\n"
    "exports could not be loaded; 4 a fatal device error ended the receiver (its text is on\n"
    "standard error). With --mqtt, rxmon gives the broker up to\n"
    "5 s after a signal (with --until-idle, until it stops taking messages for 10 s) to take\n"
    "what the spool holds; the rest is sent by the next run.\n";

struct Options {
  const char* registry = nullptr;
  rxmon::OutputFormat format = rxmon::OutputFormat::Text;
  bool run = false;
  std::optional<DWORD> granularity;
  bool until_idle = false;
  bool restart = false;
  DWORD status_every_s = 0;
  DWORD repeat_window_s = msgrecord::kDefaultRepeatWindowS;
  bool drop_repeats = false;
  msgrecord::MessageFilter filter;
  const char* class_key = nullptr;
  std::vector<tagWIRELESS_SOURCE> sources;
  forward::ForwardOptions forward;
};

// Returns the exit code so that a caller can report and leave in one statement.
int UsageError(const std::string& reason) {
  std::fprintf(stderr, "rxmon: %s (see --help)\n", reason.c_str());
  return kExitUsage;
}

// A leading sign is refused because strtoull would accept -1 and wrap it. An empty string needs
// its own test, since it would otherwise pass as 0. The range is checked on the wide value before
// the cast, so a number too big for a DWORD cannot wrap into range.
std::optional<DWORD> ParseNumber(const std::string& text, DWORD max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return static_cast<DWORD>(value);
}

std::optional<tagWIRELESS_SOURCE> ParseAddress(const std::string& text, DWORD index) {
  const std::optional<msgrecord::AddressArg> address = msgrecord::ParseAddressArg(text);
  if (!address) return std::nullopt;
  const DWORD secondary = address->secondary.value_or(0);
  if (address->primary == 0 && secondary == 0) return std::nullopt;
  return tagWIRELESS_SOURCE{sizeof(tagWIRELESS_SOURCE), index, address->primary, secondary, kClientMark};
}

// Nothing to go on, else the exit code (kExitOk for --help).
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    std::string forward_error;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsageHead, stdout);
      std::fputs(forward::kForwardUsage, stdout);
      std::fputs(kUsageTail, stdout);
      return kExitOk;
    } else if (const forward::Taken taken = forward::TakeForwardOption(argc, argv, i, options.forward, forward_error);
               taken != forward::Taken::NotIt) {
      if (taken == forward::Taken::Error) return UsageError(forward_error);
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
    } else if (arg == "--restart") {
      options.restart = true;
    } else if (arg == "--status-every") {
      const char* text = value();
      if (text == nullptr) return UsageError("--status-every needs a number of seconds");
      const std::optional<DWORD> seconds = ParseNumber(text, 86400);
      if (!seconds || *seconds == 0) {
        return UsageError("--status-every must be between 1 and 86400 seconds, not '" + std::string(text) + "'");
      }
      options.status_every_s = *seconds;
    } else if (arg == "--repeat-window") {
      const char* text = value();
      if (text == nullptr) return UsageError("--repeat-window needs a number of seconds");
      const std::optional<DWORD> seconds = ParseNumber(text, msgrecord::kMaxRepeatWindowS);
      if (!seconds) return UsageError("--repeat-window must be between 0 and 86400 seconds, not '" + std::string(text) + "'");
      options.repeat_window_s = *seconds;
    } else if (arg == "--drop-repeats") {
      options.drop_repeats = true;
    } else if (msgrecord::MessageFilter::IsOption(arg)) {
      const char* text = value();
      if (text == nullptr) return UsageError(arg + " needs a value");
      if (std::optional<std::string> error = options.filter.Add(arg, text)) return UsageError(*error);
    } else if (arg == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (options.until_idle && !options.run) return UsageError("--until-idle needs --run");
  if (options.drop_repeats && options.repeat_window_s == 0) return UsageError("--drop-repeats needs a repeat window above 0");
  if (std::string error; !forward::FinishForwardOptions(options.forward, error)) return UsageError(error);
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
  // Optional: a module without it gives no network times.
  decltype(&GetNetworkTime) network_time = nullptr;

  // The type of target comes from the declarations in recvdev.h, and the cast cannot check it: the
  // header and the loaded module have to agree on the signatures.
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
    network_time = reinterpret_cast<decltype(network_time)>(GetProcAddress(module, "GetNetworkTime"));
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
    // Keeps the directory with its slash: /opt/bin/rxmon becomes /opt/bin/. Without a slash, npos
    // + 1 wraps to 0 and the path is left empty.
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

rxmon::OutputFormat g_format = rxmon::OutputFormat::Text;
const Options* g_options = nullptr;
const DeviceModule* g_device = nullptr;
HWIRELESSCTX g_context = nullptr;
std::uint64_t g_sequence = 0;
// Messages come on the client's thread only.
std::unique_ptr<msgrecord::RepeatDetector> g_repeats;

// The time stamp of status and statistics lines, in the form of the message lines.
std::string Now() {
  const msgrecord::ReceiveTime now = msgrecord::ReceiveTimeNow();
  return g_format == rxmon::OutputFormat::JsonLines ? msgrecord::FormatReceiveTime(now) : rxmon::LocalTimeText(now);
}

// rxmon's own record of the source a message is for, when it added one.
const tagWIRELESS_SOURCE* FindSource(const tagWIRELESS_MESSINFO& info) {
  for (const tagWIRELESS_SOURCE& source : g_options->sources) {
    if (source.primary == info.source_primary && source.secondary == info.source_secondary) return &source;
  }
  return nullptr;
}
// Lines come from the client's thread (messages) and the worker's (a fatal box).
std::mutex g_output_mutex;
rxmon::Tally g_tally;
// Set when standard output has gone (a reader such as `head` closed it).
HANDLE g_stop_event = nullptr;

void PrintLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output_mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // A closed pipe ends rxmon as a signal does (SIGPIPE is ignored).
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) SetEvent(g_stop_event);
}

// The MQTT broker and the --output file, when asked for; used on the client's thread.
std::unique_ptr<forward::Forwarder> g_forwarder;

void Report(const std::string& line) { std::fprintf(stderr, "rxmon: %s\n", line.c_str()); }

// The record as --jsonl prints it, to the broker and the --output file.
void Forward(const msgrecord::DeliveredMessage& message) {
  g_forwarder->Deliver(msgrecord::MessageIdOf(message).id, message.info.source_primary, message.info.source_secondary,
                       msgrecord::MessageRecordJson(message));
}

// The receiver's state for PREFIX/status: its last tip, a fatal end, the tally.
void ForwardStatus(const std::string& tip, const std::string& fatal) {
  if (!g_forwarder) return;
  forward::ReceiverQuality quality;
  {
    std::lock_guard<std::mutex> guard(g_output_mutex);
    quality = {g_tally.messages, g_tally.ok, g_tally.with_errors, g_tally.incomplete};
  }
  g_forwarder->Status(
      forward::StatusPayload(msgrecord::FormatReceiveTime(msgrecord::ReceiveTimeNow()), tip, fatal, quality));
}

void OnMessage(DWORD_PTR /*value*/, DWORD /*event*/, const BYTE* text, const tagWIRELESS_MESSINFO* info) {
  if (info == nullptr) return;
  msgrecord::DeliveredMessage message;
  message.info = *info;
  if (text != nullptr) message.text = std::string_view(reinterpret_cast<const char*>(text), info->length);
  message.source = FindSource(*info);
  message.received = msgrecord::ReceiveTimeNow();
  // Asked inside the callback: the network's time of this message.
  tagWIRELESS_NETWORK_TIME net{};
  if (g_device->network_time != nullptr && g_device->network_time(g_context, &net) == 0) {
    message.network_time = msgrecord::NetworkTime{net.year, net.month, net.day, net.hour, net.minute, net.second,
                                                  net.milliseconds};
  }
  {
    std::lock_guard<std::mutex> guard(g_output_mutex);
    g_tally.Count(*info);
  }
  if (!g_options->filter.Accepts(*info, message.text)) return;
  message.repeat = g_repeats->Check(*info, message.text, GetTickCount());
  if (message.repeat && g_options->drop_repeats) return;
  {
    std::lock_guard<std::mutex> guard(g_output_mutex);
    message.sequence = ++g_sequence;
  }
  PrintLine(rxmon::FormatMessage(g_format, message));
  if (g_forwarder) Forward(message);
}

// The receiver's last tip, for the status record; a fatal report comes on the worker's thread.
std::mutex g_tip_mutex;
std::string g_last_tip;

// Only JSON lines carry status records: a text reader gets messages alone.
void OnStatus(const rxmon::StatusChange& change) {
  std::string tip;
  {
    std::lock_guard<std::mutex> guard(g_tip_mutex);
    if (change.kind == "receiver") g_last_tip = change.text;
    tip = g_last_tip;
  }
  ForwardStatus(tip, change.kind == "fatal" ? change.text : std::string());
  if (g_format != rxmon::OutputFormat::JsonLines) return;
  PrintLine(rxmon::FormatStatus(g_format, Now(), change.kind, change.text));
}

void PrintTally(rxmon::StatusWatch& watch) {
  rxmon::Tally tally;
  {
    std::lock_guard<std::mutex> guard(g_output_mutex);
    g_tally.receiver = watch.Receiver();
    tally = g_tally;
  }
  PrintLine(rxmon::FormatTally(g_format, Now(), tally));
  ForwardStatus(tally.receiver, std::string());
}

// Ctrl-C and SIGTERM are taken by a thread of their own (they are blocked
// everywhere else), which only sets the stop event the pump waits on.
// SIGHUP (taken only with --output) reopens the output file instead.
void WatchSignals(HANDLE stop_event, sigset_t signals, forward::Forwarder* forwarder) {
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) == 0) {
    if (signal_number != SIGHUP) break;
    forwarder->ReopenOutput();
  }
  SetEvent(stop_event);
}

// Dispatches everything waiting; false once WM_QUIT came.
bool PumpWaiting() {
  MSG msg{};
  // The queue must be emptied before each wait, because MsgWaitForMultipleObjects does not wake
  // for messages that an earlier peek has already seen.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return false;
    DispatchMessageA(&msg);
  }
  return true;
}

// How one context ended.
enum class Outcome { Stopped, Idle, Fatal, NotCreated, Refused, Usage };

// Creates the context, runs it until it ends, and deletes it.
Outcome RunContext(DeviceModule& device, const Options& options, HANDLE stop_event, HANDLE fatal_event,
                   rxmon::StatusWatch& watch) {
  HWIRELESSCTX context = nullptr;
  const LONG code = device.create(options.class_key, &context);
  if (code != RECVDEV_OK) {
    std::fprintf(stderr, "rxmon: no device context for class key '%s': code %ld (%s); log: %s\n", options.class_key,
                 static_cast<long>(code), CodeMeaning(code), device.LogPath().c_str());
    // A worker that failed while starting has shown its box already.
    watch.TakeFatal();
    ResetEvent(fatal_event);
    return Outcome::NotCreated;
  }
  g_context = context;
  device.register_callback(context, OnMessage, 0);

  Outcome outcome = Outcome::Stopped;
  for (const tagWIRELESS_SOURCE& source : options.sources) {
    if (device.add_source(context, &source) != 0) {
      std::fprintf(stderr, "rxmon: source %s was refused (the list holds 16)\n",
                   msgrecord::SourceText(source.primary, source.secondary).c_str());
      outcome = Outcome::Refused;
      break;
    }
  }

  HWND simulator = nullptr;
  bool running = outcome == Outcome::Stopped;
  if (running) {
    simulator = rxmon::FindSimulatorDialog();
    if (simulator == nullptr && (options.run || options.granularity)) {
      std::fprintf(stderr, "rxmon: --run and --granularity need a replaying configuration (no Simulator Control)\n");
      outcome = Outcome::Usage;
      running = false;
    } else if (simulator != nullptr) {
      if (options.granularity) rxmon::SetGranularity(simulator, *options.granularity);
      if (options.run) {
        rxmon::PressRun(simulator);
      } else {
        std::fprintf(stderr, "rxmon: the replay waits for Run in the Simulator Control dialog; give --run to start "
                             "it at once\n");
      }
    }
  }

  const DWORD every_ms = options.status_every_s * 1000;
  DWORD next_tally = GetTickCount() + every_ms;
  HANDLE events[] = {stop_event, fatal_event};
  while (running) {
    if (!PumpWaiting()) break;
    if (options.until_idle) {
      const std::optional<rxmon::ReplayProgress> progress = rxmon::ReadProgress(simulator);
      if (progress && progress->Done()) {
        outcome = Outcome::Idle;
        break;
      }
    }
    DWORD timeout = INFINITE;
    if (every_ms != 0) {
      const DWORD now = GetTickCount();
      if (static_cast<LONG>(next_tally - now) <= 0) {
        PrintTally(watch);
        next_tally = now + every_ms;
      }
      timeout = next_tally - now;
    }
    const DWORD woke = MsgWaitForMultipleObjects(2, events, FALSE, timeout, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    if (woke == WAIT_OBJECT_0 + 1) {
      outcome = Outcome::Fatal;
      break;
    }
  }
  if (outcome == Outcome::Fatal) {
    ResetEvent(fatal_event);
    std::fprintf(stderr, "rxmon: the receiver has failed: %s\n", watch.TakeFatal().c_str());
  }
  device.destroy(context);
  g_context = nullptr;
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::optional<int> done = ParseOptions(argc, argv, options)) return *done;
  g_format = options.format;
  g_options = &options;
  g_repeats = std::make_unique<msgrecord::RepeatDetector>(options.repeat_window_s * 1000);
  if (options.registry != nullptr) ::setenv("RECVDEV_REGISTRY", options.registry, 1);

  // A reader that goes away (`rxmon | head -1`) ends rxmon through its
  // failing writes, so the context is deleted as on a signal.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (options.forward.output_path != nullptr) sigaddset(&signals, SIGHUP);
  // Before any thread starts, so that every thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (options.forward.mqtt || options.forward.output_path != nullptr) {
    std::string error;
    g_forwarder = forward::Forwarder::Start(options.forward, Report, error);
    if (!g_forwarder) {
      Report(error);
      return kExitUsage;
    }
    ForwardStatus(std::string(), std::string());
  }
  HANDLE stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE fatal_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_stop_event = stop_event;
  std::thread(WatchSignals, stop_event, signals, g_forwarder.get()).detach();
  auto watch = std::make_shared<rxmon::StatusWatch>(winplat::GetHost(), fatal_event, OnStatus);
  winplat::SetHost(watch);

  DeviceModule device;
  if (!device.Load()) return kExitNoModule;
  g_device = &device;

  int exit_code = kExitOk;
  DWORD delay_ms = kFirstRestartMs;
  for (unsigned attempt = 1;; ++attempt) {
    const DWORD started = GetTickCount();
    const Outcome outcome = RunContext(device, options, stop_event, fatal_event, *watch);
    if (outcome == Outcome::Stopped || outcome == Outcome::Idle) break;
    if (outcome == Outcome::Refused) exit_code = kExitDeviceFailed;
    if (outcome == Outcome::Usage) exit_code = kExitUsage;
    if (outcome == Outcome::Refused || outcome == Outcome::Usage) break;
    if (!options.restart) {
      exit_code = outcome == Outcome::Fatal ? kExitDeviceError : kExitDeviceFailed;
      break;
    }
    // A context that ran for a good while starts the delays again.
    if (outcome == Outcome::Fatal && GetTickCount() - started > kLastRestartMs) delay_ms = kFirstRestartMs;
    std::fprintf(stderr, "rxmon: creating the context again in %lu s (try %u)\n",
                 static_cast<unsigned long>(delay_ms / 1000), attempt + 1);
    if (WaitForSingleObject(stop_event, delay_ms) != WAIT_TIMEOUT) break;
    delay_ms = std::min(delay_ms * 2, kLastRestartMs);
  }
  if (g_forwarder) {
    // Idle: the broker has until it stops taking messages; a signal: 5 s.
    const bool idle = exit_code == kExitOk && options.until_idle && WaitForSingleObject(stop_event, 0) == WAIT_TIMEOUT;
    const std::size_t left = idle ? g_forwarder->Finish(std::chrono::hours(24), std::chrono::seconds(10))
                                  : g_forwarder->Finish(std::chrono::seconds(5), std::chrono::seconds(5));
    if (left != 0) {
      Report(std::to_string(left) + " messages stay in the spool " + options.forward.spool_dir +
             " for the next run");
    }
    g_forwarder.reset();
  }
  FreeLibrary(device.module);
  return exit_code;
}

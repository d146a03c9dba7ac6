// rxemu: the receiver emulator as an RFC 2217 server on a loopback port.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <winplat/printable.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "pktlog/pktlog.h"
#include "receiver_model.h"
#include "rfc2217_server.h"

namespace {

// Starts the emulator from its command line, loads an optional packet log as the feed, and serves
// until a signal or the configured duration ends the run. Signals reach the server through this
// pipe: the handler writes to one end and Run watches the other. The model and the server both log
// through Print, and the model's counters supply the closing summary.
int g_stop_pipe[2] = {-1, -1};

// Does nothing but write, which is allowed in a signal handler, unlike printf or locking. The
// byte's value is irrelevant, as Run waits only for the pipe to become readable.
void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
}

// Set during static initialisation, so log times count from program start and do not jump when the
// wall clock is changed.
std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

void Print(const std::string& text) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
  std::printf("[%9.3f] %s\n", seconds, text.c_str());
  // Flushed per line so that a reader on a pipe sees events as they happen.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  rxemu::CommandLine command_line;
  std::string error;
  if (!rxemu::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), command_line, error)) {
    // The reason quotes the argument: nothing of it reaches the terminal raw.
    std::fprintf(stderr, "rxemu: %s\n", winplat::Printable(error).c_str());
    return 2;
  }
  if (command_line.help) {
    std::fputs(rxemu::UsageText().c_str(), stdout);
    return 0;
  }
  if (!command_line.feed_path.empty()) {
    try {
      pktlog::Contents contents = pktlog::ReadAll(command_line.feed_path);
      if (contents.words.empty()) {
        std::fprintf(stderr, "rxemu: %s holds no packet records\n",
                     winplat::Printable(command_line.feed_path).c_str());
        return 2;
      }
      if (contents.trailing_bytes) {
        std::fprintf(stderr, "rxemu: warning: %s ends with %u bytes that are not a whole record; they are not sent\n",
                     winplat::Printable(command_line.feed_path).c_str(), contents.trailing_bytes);
      }
      command_line.receiver.feed =
          std::make_shared<const std::vector<std::uint32_t>>(std::move(contents.words));
    } catch (const pktlog::Error& e) {
      std::fprintf(stderr, "rxemu: %s\n", winplat::Printable(e.what()).c_str());
      return 2;
    }
  }

  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    std::perror("rxemu: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  rxemu::ReceiverModel model(command_line.receiver);
  model.SetEventSink(Print);
  rxemu::Rfc2217Server server(model, command_line.server, Print);
  if (!server.Listen(error)) {
    std::fprintf(stderr, "rxemu: %s\n", error.c_str());
    return 1;
  }
  const auto& r = command_line.receiver;
  char text[200];
  std::snprintf(text, sizeof text, "listening on %s:%u (serial %08X, firmware %u.%02u, %zu packets in the feed)",
                command_line.server.host.c_str(), server.Port(), static_cast<unsigned>(r.serial_number),
                r.firmware_major, r.firmware_minor, r.feed ? r.feed->size() : std::size_t{0});
  Print(text);
  for (const rxemu::Fault& fault : r.faults) Print("fault configured: " + rxemu::FaultName(fault.kind));
  const int result = server.Run(g_stop_pipe[0]);
  const rxemu::ReceiverCounters c = model.Counters();
  std::snprintf(text, sizeof text,
                "done: %llu data frames (%llu in fault windows), %llu dropped, %llu commands, %llu EEPROM writes",
                static_cast<unsigned long long>(c.DataFrames()), static_cast<unsigned long long>(c.data_frames_in_fault),
                static_cast<unsigned long long>(c.packets_dropped),
                static_cast<unsigned long long>([&] {
                  std::uint64_t n = 0;
                  for (const auto& [type, count] : c.commands) n += count;
                  return n;
                }()),
                static_cast<unsigned long long>(c.eeprom_writes));
  Print(text);
  return result;
}

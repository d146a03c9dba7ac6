// live_latency: time from a data frame's last byte leaving the emulated receiver to the client's callback.
#include "pktlog/format.h"

#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/loopback.h>
#include <winplat/module.h>
#include <winplat/msg.h>
#include <winplat/registry.h>
#include <winplat/sync.h>

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "counting_allocator.h"
#include "receiver_model.h"
#include "rfc2217_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every option except --help takes a value. The default full rate follows from the line: 19200
// baud at 10 bits a character is 1920 bytes a second, and 1920 / 6 bytes a frame gives 320
// packets. ParseNumber's callers refuse more than that for --light and --full.
constexpr char kUsage[] =
    "usage: live_latency [--feed FILE.pkt] [--warmup S] [--seconds S] [--light N] [--full N]\n"
    "                    [--path loopback|rfc2217|both] [--samples FILE]\n"
    "Runs the device module in this process against the emulated receiver, in real time,\n"
    "through the loopback backend and through RFC 2217 on 127.0.0.1, at a light load and at\n"
    "the line's full rate, and prints the median and 99th percentile of the time from the\n"
    "last byte of a message's final data frame leaving the receiver to the client's callback.\n"
    "  --feed FILE    packet log to send (default samples/sample-hour.pkt)\n"
    "  --warmup S     seconds after the start not measured: detection, programming (default 10)\n"
    "  --seconds S    seconds measured per case (default 10)\n"
    "  --light N      packets a second at the light load (default 64)\n"
    "  --full N       packets a second at full rate (default 320: 19200 baud, 6-byte frames)\n"
    "  --path P       which paths to run (default both)\n"
    "Over each measured window it also prints, per thread, the wake-ups (voluntary context\n"
    "switches) a frame and the CPU time a minute, and the heap allocations of the process.\n"
    "  --samples FILE also write every measured message: path, rate, seconds since the\n"
    "                 start, the record that completed it, latency in us\n";

constexpr DWORD kAddresses[] = {0x1234, 0x2345, 0x3456, 0x4567};
// SetPort writes the COM1 value under this key before each case, which is how one registry serves
// both the loopback and the network path.
constexpr char kPortsKey[] = "Software\\Recvdev\\Ports";

// One message that pagedecode found in the feed. OnMessage uses record as a zero-based index into
// Departures::at, so it must count packets the way ReadFeed does.
struct Expected {
  std::uint64_t record;  // the packet whose arrival completes the message
  std::string hex;
};

// Departure of every feed packet's data frame, in ns on the steady clock; 0 if not sent.
struct Departures {
  // Sized once for the whole feed, since a vector of atomics cannot grow: its elements can be
  // neither copied nor moved.
  explicit Departures(std::size_t n) : at(n) {}
  // The model's side stores and the client's callback loads. Relaxed order is enough because each
  // slot stands alone and no other data is published through it.
  std::vector<std::atomic<std::int64_t>> at;
};

// Departures and arrivals both go through here, so they share the steady clock's epoch and can be
// subtracted directly.
std::int64_t Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The line as the model sees it, noting when the last byte of each data frame
// leaves: bytes go out back to back at the device's character time.
class StampingLine final : public winplat::LoopbackLine {
 public:
  StampingLine(winplat::LoopbackLine& inner, const std::vector<std::uint32_t>& feed, Departures& departures,
               std::size_t& cursor)
      : m_inner(inner), m_feed(feed), m_departures(departures), m_cursor(cursor) {}

  // Works out when these bytes will have left, passes them on unchanged, then stamps the feed
  // packet they carry if they form a data frame.
  void Send(std::span<const BYTE> bytes) override {
    const Clock::time_point now = Clock::now();
    const auto character = winplat::CharacterTime(m_inner.DeviceSettings());
    // An idle line starts sending now; a busy one continues after the bytes already queued. Two
    // 6-byte frames sent at the same moment to an idle line thus leave after 6 and 12 character
    // times. The pending count must be read before the inner Send, or these bytes would count as
    // queued ahead of themselves.
    if (m_inner.PendingToHost() == 0 || m_tx_free < now) m_tx_free = now;
    m_tx_free += character * static_cast<long>(bytes.size());
    m_inner.Send(bytes);
    // Only 6-byte sends that begin with 0x85 are matched against the feed. Anything else still
    // moves m_tx_free on, because it takes up line time too.
    if (bytes.size() != 6 || bytes[0] != 0x85) return;
    // Bytes 1 to 4 hold the packet, high byte first: 7F 00 12 34 becomes 0x7F001234, the form in
    // which DecodeRecord's words are compared.
    const std::uint32_t word = (std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                               (std::uint32_t{bytes[3]} << 8) | bytes[4];
    // Steps the receiver dropped are skipped: find the word ahead.
    for (std::size_t k = m_cursor; k < m_feed.size() && k < m_cursor + 4096; ++k) {
      // The first equal word at or after the cursor wins, and the cursor moves past it, so a
      // repeated word gets a slot of its own the next time. If no word matches within 4096
      // packets, the cursor stays where it is and nothing is stamped.
      if (m_feed[k] == word) {
        m_departures.at[k].store(Ns(m_tx_free), std::memory_order_relaxed);
        m_cursor = k + 1;
        return;
      }
    }
  }
  std::size_t PendingToHost() const override { return m_inner.PendingToHost(); }
  // With the queue emptied, the time booked for the dropped bytes no longer applies, so the next
  // frame is timed from now.
  void DropPendingToHost() override {
    m_inner.DropPendingToHost();
    m_tx_free = Clock::now();
  }
  // This and the calls below pass straight through. Send asks for the device settings each time,
  // so a changed speed applies to the next bytes without any state to update here.
  void SetDeviceSettings(const winplat::LoopbackLineSettings& s) override { m_inner.SetDeviceSettings(s); }
  winplat::LoopbackLineSettings DeviceSettings() const override { return m_inner.DeviceSettings(); }
  winplat::LoopbackLineSettings HostSettings() const override { return m_inner.HostSettings(); }
  DWORD HostLines() const override { return m_inner.HostLines(); }
  void SetModemLines(DWORD m) override { m_inner.SetModemLines(m); }
  DWORD ModemLines() const override { return m_inner.ModemLines(); }
  void InjectErrors(DWORD e) override { m_inner.InjectErrors(e); }
  void SetTimer(std::uint32_t id, std::chrono::nanoseconds d) override { m_inner.SetTimer(id, d); }
  void KillTimer(std::uint32_t id) override { m_inner.KillTimer(id); }
  std::chrono::nanoseconds Now() const override { return m_inner.Now(); }

 private:
  winplat::LoopbackLine& m_inner;
  const std::vector<std::uint32_t>& m_feed;
  Departures& m_departures;
  // Belongs to the model, so the place in the feed is kept when the port is opened again and a new
  // StampingLine is made.
  std::size_t& m_cursor;
  // When the last byte handed over so far will have left the line; it lies in the future while
  // bytes are still queued.
  Clock::time_point m_tx_free{};
};

// The receiver model behind a stamping line. Callbacks come on one thread.
class StampingModel final : public rxemu::ReceiverModel {
 public:
  StampingModel(rxemu::ReceiverOptions options, const std::vector<std::uint32_t>& feed, Departures& departures)
      : rxemu::ReceiverModel(std::move(options)), m_feed(feed), m_departures(departures) {}
  void OnOpen(winplat::LoopbackLine& line) override {
    // The base model is given the wrapper instead of the real line, so what it sends through that
    // line passes StampingLine::Send. The wrapper is a member because it has to outlive this call.
    m_line = std::make_unique<StampingLine>(line, m_feed, m_departures, m_cursor);
    rxemu::ReceiverModel::OnOpen(*m_line);
  }

 private:
  const std::vector<std::uint32_t>& m_feed;
  Departures& m_departures;
  std::unique_ptr<StampingLine> m_line;
  // Index of the first feed packet not yet passed by a stamped frame.
  std::size_t m_cursor = 0;
};

// One row of the --samples output: seconds since the case started, the completing record, and the
// latency.
struct Sample {
  double at_s;
  std::uint64_t record;
  double latency_us;
};

// State of one case, reached from OnMessage through the callback's value argument. It must
// therefore stay alive until the device context is destroyed.
struct Run {
  const std::vector<Expected>* expected = nullptr;
  Departures* departures = nullptr;
  // First expected message not yet matched; it only moves forward.
  std::size_t next = 0;
  Clock::time_point start{};
  Clock::time_point measure_from{};
  std::vector<double> latencies_us;
  std::vector<Sample> samples;
  std::size_t delivered = 0;
  std::size_t unmatched = 0;
};

// Two lowercase digits a byte, high half first, so 0x4A gives "4a". OnMessage compares the result
// with pagedecode's text as plain strings, so the digit case matters.
std::string Hex(const BYTE* text, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[text[i] >> 4];
    out += kDigits[text[i] & 15];
  }
  return out;
}

void OnMessage(DWORD_PTR value, DWORD, const BYTE* text, const tagWIRELESS_MESSINFO* info) {
  // Read before anything else, so that the hex conversion and the search below are not counted as
  // latency.
  const Clock::time_point now = Clock::now();
  Run& run = *reinterpret_cast<Run*>(value);
  if (info == nullptr) return;
  ++run.delivered;
  const std::string hex = Hex(text, info->length);
  const std::vector<Expected>& expected = *run.expected;
  // Looks up to 64 messages ahead so that lost ones do not stall the matching. With next at 10, if
  // message 10 is lost and 11 arrives, next becomes 12; should 10 still turn up later, it is not
  // found again by its own entry.
  for (std::size_t i = run.next; i < expected.size() && i < run.next + 64; ++i) {
    if (expected[i].hex != hex) continue;
    run.next = i + 1;
    const std::int64_t left = run.departures->at[expected[i].record].load(std::memory_order_relaxed);
    // Messages from the warm-up still advance next, which keeps the matching in step, but give no
    // sample. A zero departure means the completing packet was never stamped, so there is nothing
    // to subtract.
    if (left != 0 && now >= run.measure_from) {
      // Nanoseconds to microseconds: a departure at 5,000,000 and an arrival at 5,750,000 give 750
      // us.
      const double latency_us = (Ns(now) - left) / 1000.0;
      run.latencies_us.push_back(latency_us);
      run.samples.push_back({std::chrono::duration<double>(now - run.start).count(), expected[i].record, latency_us});
    }
    return;
  }
  // Not found in the window. next stays put, so one unknown message does not spoil the matches
  // after it.
  ++run.unmatched;
}

// Reads fixed-size records until one cannot be read in full, so a partial record at the end is
// ignored. An empty result counts as failure.
bool ReadFeed(const std::string& path, std::vector<std::uint32_t>& words) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char r[4];
  while (in.read(reinterpret_cast<char*>(r), pktlog::kRecordSize)) words.push_back(pktlog::DecodeRecord(r));
  return !words.empty();
}

// The messages pagedecode finds in the log and the record that completes each.
bool Decode(const std::string& feed, std::vector<Expected>& expected) {
  const std::string command = std::string("'") + PAGEDECODE_PATH + "' --jsonl --no-flush '" + feed + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line = buffer;
    // Lines lacking either key are skipped. From {"record":12,"text":"0a1b"} the code takes 12 and
    // 0a1b: the offsets 9 and 8 are the lengths of the two search strings, and the text runs to
    // the next quote.
    const std::size_t r = line.find("\"record\":");
    const std::size_t t = line.find("\"text\":\"");
    if (r == std::string::npos || t == std::string::npos) continue;
    Expected e;
    e.record = std::strtoull(line.c_str() + r + 9, nullptr, 10);
    e.hex = line.substr(t + 8, line.find('"', t + 8) - (t + 8));
    expected.push_back(std::move(e));
  }
  // A failing exit status rejects the whole list, even if some messages were read before it.
  return pclose(pipe) == 0 && !expected.empty();
}

bool SetPort(const std::string& target) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPortsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // REG_SZ data includes its terminating zero, hence size() + 1.
  const LONG r = RegSetValueExA(key, "COM1", 0, REG_SZ, reinterpret_cast<const BYTE*>(target.c_str()),
                                static_cast<DWORD>(target.size() + 1));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// Takes a copy to sort, so the caller's order is kept. The list must not be empty, since v.size()
// - 1 would wrap around.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Rounds to the nearest rank without interpolating. For 10 values, p = 0.5 gives 4.5 + 0.5 = 5,
  // the upper of the two middle ones, and p = 1 gives index 9, the maximum.
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// One thread's counters from /proc: its name, CPU time in clock ticks, context switches.
struct ThreadFigures {
  std::string name;
  long long cpu_ticks = 0;
  long long voluntary = 0;
  long long involuntary = 0;
};

// Keyed by thread id, so that two snapshots can be subtracted thread by thread. The counters are
// totals since each thread started.
std::map<int, ThreadFigures> ThreadSnapshot() {
  std::map<int, ThreadFigures> threads;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (dirent* e = readdir(dir)) {
    // Skips the "." and ".." entries; the other names are thread ids.
    if (e->d_name[0] == '.') continue;
    const int tid = std::atoi(e->d_name);
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    ThreadFigures f;
    std::ifstream comm(base + "/comm");
    std::getline(comm, f.name);
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the name in parentheses; utime and stime are the 12th and 13th of them.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 1; i <= 13 && rest >> field; ++i) {
      // User and system time are added together, both in clock ticks.
      if (i == 12 || i == 13) f.cpu_ticks += std::atoll(field.c_str());
    }
    std::ifstream status(base + "/status");
    while (std::getline(status, line)) {
      // The match is anchored at the start of the line, otherwise this test would also accept the
      // nonvoluntary line, which contains the same words. 24 and 27 are the lengths of the two
      // labels.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.voluntary = std::atoll(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) f.involuntary = std::atoll(line.c_str() + 27);
    }
    threads[tid] = f;
  }
  closedir(dir);
  return threads;
}

// Per thread over the measured window: wake-ups (voluntary switches) per frame and CPU time
// per minute; and the process's heap allocations per frame.
void PrintWindow(const std::map<int, ThreadFigures>& before, const std::map<int, ThreadFigures>& after,
                 double seconds, std::uint64_t frames, long allocations) {
  const double ticks_per_s = static_cast<double>(sysconf(_SC_CLK_TCK));
  // With no frames in the window the per-frame figures print as 0 instead of dividing by zero.
  const double per_frame = frames == 0 ? 0 : 1.0 / static_cast<double>(frames);
  for (const auto& [tid, a] : after) {
    const auto b = before.find(tid);
    // A thread that started inside the window has no earlier figures to subtract and is left out,
    // as is one that ended before the second snapshot.
    if (b == before.end()) continue;
    // A thread inherits its creator's name: the one the device module starts from the client's
    // thread (and names nothing) is its serial worker.
    const std::string name = tid == ::getpid() || a.name != "client" ? a.name : "worker";
    // Scaled from the window to a minute: 50 ticks at 100 ticks a second are 500 ms, and over a 10
    // s window that makes 3000 ms a minute.
    const double cpu_ms_per_min = 1000.0 * static_cast<double>(a.cpu_ticks - b->second.cpu_ticks) / ticks_per_s *
                                  60.0 / seconds;
    std::printf("  thread %-13s %6.2f wake-ups a frame (%lld voluntary, %lld involuntary switches), CPU %5.0f ms a"
                " minute, %.3f allocations a frame\n",
                name.c_str(), static_cast<double>(a.voluntary - b->second.voluntary) * per_frame,
                a.voluntary - b->second.voluntary, a.involuntary - b->second.involuntary, cpu_ms_per_min,
                static_cast<double>(recvdev_test::CountOfThread(tid)) * per_frame);
  }
  std::printf("  heap allocations of the process (the emulated receiver with it): %ld over %llu frames, %.3f a frame\n",
              allocations, static_cast<unsigned long long>(frames), static_cast<double>(allocations) * per_frame);
}

struct Settings {
  std::string feed = std::string(RECVDEV_SOURCE_DIR) + "/samples/sample-hour.pkt";
  double warmup = 10, seconds = 10, light = 64, full = 320;
  bool loopback = true, rfc2217 = true;
  std::FILE* samples = nullptr;
};

// One case: a fresh receiver, a context, the feed at `rate`; false if the context failed.
bool RunCase(const Settings& s, bool over_network, double rate, const std::vector<std::uint32_t>& feed,
             const std::vector<Expected>& expected) {
  // Declared before the model, which keeps a reference to it: locals are destroyed in reverse
  // order, so the slots outlive the model's use of them.
  Departures departures(feed.size());
  rxemu::ReceiverOptions options;
  // The model sends from its own copy while the stamping code searches the caller's vector. Both
  // hold the same packets in the same order, so an index means the same in each.
  options.feed = std::make_shared<const std::vector<std::uint32_t>>(feed);
  options.pacing = rxemu::Pacing::PacketsPerSecond;
  options.packets_per_second = rate;
  auto model = std::make_shared<StampingModel>(options, feed, departures);

  std::unique_ptr<winplat::ScopedLoopbackDevice> registration;
  std::unique_ptr<rxemu::Rfc2217Server> server;
  std::thread server_thread;
  // A byte written to the second end tells the server thread to finish; without it the join at the
  // end of the case would wait on.
  int stop_pipe[2] = {-1, -1};
  if (over_network) {
    rxemu::ServerOptions server_options;
    // Port 0 lets the system choose a free port, which is why the address for COM1 is built only
    // after Listen has succeeded.
    server_options.port = 0;
    server = std::make_unique<rxemu::Rfc2217Server>(*model, server_options, [](const std::string&) {});
    std::string error;
    if (!server->Listen(error) || pipe(stop_pipe) != 0) {
      std::fprintf(stderr, "live_latency: cannot listen: %s\n", error.c_str());
      return false;
    }
    SetPort("rfc2217://127.0.0.1:" + std::to_string(server->Port()));
    server_thread = std::thread([&] { server->Run(stop_pipe[0]); });
    // Named explicitly, because a new thread inherits its creator's name "client" and PrintWindow
    // would then list it as the worker.
    pthread_setname_np(server_thread.native_handle(), "rxemu-server");
  } else {
    // The name registered here has to match the one after "loopback:" in the port value. The
    // registration lasts until this object is destroyed at the end of the case.
    registration = std::make_unique<winplat::ScopedLoopbackDevice>("latency", model);
    SetPort("loopback:latency");
  }

  Run run;
  run.expected = &expected;
  run.departures = &departures;
  const Clock::time_point start = Clock::now();
  run.start = start;
  // Counted from before the module is loaded, so loading it and creating the context use up part
  // of the warm-up.
  run.measure_from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.warmup));
  const Clock::time_point end =
      run.measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));

  bool ok = false;
  std::map<int, ThreadFigures> threads_before;
  std::map<int, ThreadFigures> threads_after;
  std::uint64_t frames_before = 0;
  std::uint64_t frames_in_window = 0;
  long allocations = 0;
  HMODULE module = LoadLibraryA("recvdev.dll");
  // decltype takes only the function's type from the header, so the call goes to the entry point
  // found in the loaded module.
  auto create = reinterpret_cast<decltype(&CreateWirelessDeviceContext)>(GetProcAddress(module, "CreateWirelessDeviceContext"));
  auto destroy = reinterpret_cast<decltype(&DeleteDeviceContext)>(GetProcAddress(module, "DeleteDeviceContext"));
  auto reg_cb = reinterpret_cast<decltype(&RegisterCallback)>(GetProcAddress(module, "RegisterCallback"));
  auto add = reinterpret_cast<decltype(&AddSource)>(GetProcAddress(module, "AddSource"));
  HWIRELESSCTX context = nullptr;
  if (module == nullptr || !create || !destroy || !reg_cb || !add) {
    std::fprintf(stderr, "live_latency: cannot load the device module\n");
  } else if (const LONG code = create("Wireless\\0000", &context); code != RECVDEV_OK) {
    std::fprintf(stderr, "live_latency: no device context: code %ld\n", static_cast<long>(code));
  } else {
    ok = true;
    // Registered before the sources are added, so the callback is already in place when the first
    // address is.
    reg_cb(context, OnMessage, reinterpret_cast<DWORD_PTR>(&run));
    for (std::size_t i = 0; i < std::size(kAddresses); ++i) {
      tagWIRELESS_SOURCE source{sizeof(tagWIRELESS_SOURCE), 0, kAddresses[i], 0, 0};
      add(context, &source);
    }
    MSG msg{};
    bool measuring = false;
    while (Clock::now() < end) {
      // Runs once, on the first pass after the warm-up. Counting starts last here and stops first
      // after the loop, so the allocations made by ThreadSnapshot itself stay out of the figures.
      if (!measuring && Clock::now() >= run.measure_from) {
        measuring = true;
        threads_before = ThreadSnapshot();
        frames_before = model->Counters().DataFrames();
        recvdev_test::StartCounting();
      }
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      // Returns when a message arrives or after 20 ms. The limit keeps the loop looking at the
      // clock, so the window opens and the case ends on time even when nothing arrives.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    allocations = recvdev_test::StopCounting();
    threads_after = ThreadSnapshot();
    frames_in_window = model->Counters().DataFrames() - frames_before;
    // The context goes while run, the module and the receiver still exist, since the callback
    // points into run and the code lives in the module.
    destroy(context);
  }
  if (module != nullptr) FreeLibrary(module);
  if (server) {
    (void)!write(stop_pipe[1], "x", 1);
    server_thread.join();
    close(stop_pipe[0]);
    close(stop_pipe[1]);
  }

  // These counters cover the whole case including the warm-up, unlike frames_in_window, so the
  // frames printed here exceed those in the per-thread figures.
  const rxemu::ReceiverCounters counters = model->Counters();
  std::printf("%-9s %6.0f packets/s: %4zu measured of %4zu delivered (%zu unmatched), %llu frames sent, %llu dropped",
              over_network ? "rfc2217" : "loopback", rate, run.latencies_us.size(), run.delivered, run.unmatched,
              static_cast<unsigned long long>(counters.DataFrames()),
              static_cast<unsigned long long>(counters.packets_dropped));
  if (!run.latencies_us.empty())
    std::printf("; latency median %.0f us, p99 %.0f us, max %.0f us", Percentile(run.latencies_us, 0.5),
                Percentile(run.latencies_us, 0.99), Percentile(run.latencies_us, 1.0));
  std::printf("\n");
  // threads_after stays empty if the context could not be created; there is then no window to
  // print.
  if (!threads_after.empty()) PrintWindow(threads_before, threads_after, s.seconds, frames_in_window, allocations);
  std::fflush(stdout);
  if (s.samples != nullptr) {
    for (const Sample& sample : run.samples)
      std::fprintf(s.samples, "%s %.0f %.6f %llu %.1f\n", over_network ? "rfc2217" : "loopback", rate, sample.at_s,
                   static_cast<unsigned long long>(sample.record), sample.latency_us);
    std::fflush(s.samples);
  }
  return ok;
}

// The whole text must be a number above zero: "10" passes, while "10s", an empty string, "0" and
// "-1" are refused.
bool ParseNumber(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any other thread exists. PrintWindow relies on this name to tell the module's
  // unnamed thread apart.
  pthread_setname_np(pthread_self(), "client");
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Checked before the option is looked up, so even an unknown option at the end of the line is
    // reported as lacking a value.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "live_latency: %s needs a value (see --help)\n", a.c_str());
      return 2;
    }
    const char* v = argv[++i];
    bool good = true;
    if (a == "--feed") s.feed = v;
    else if (a == "--warmup") good = ParseNumber(v, s.warmup);
    else if (a == "--seconds") good = ParseNumber(v, s.seconds);
    else if (a == "--light") good = ParseNumber(v, s.light) && s.light <= 320;
    else if (a == "--full") good = ParseNumber(v, s.full) && s.full <= 320;
    else if (a == "--path") {
      const std::string p = v;
      good = p == "loopback" || p == "rfc2217" || p == "both";
      // Each path is switched off only when the other is named, so "both" leaves the two on. A bad
      // value sets them too, but the program exits below before they are used.
      s.loopback = p != "rfc2217";
      s.rfc2217 = p != "loopback";
    } else if (a == "--samples") {
      s.samples = std::fopen(v, "w");
      if (s.samples == nullptr) {
        std::fprintf(stderr, "live_latency: cannot write %s: %s\n", v, std::strerror(errno));
        return 2;
      }
    } else {
      std::fprintf(stderr, "live_latency: unknown option %s (see --help)\n", a.c_str());
      return 2;
    }
    if (!good) {
      std::fprintf(stderr, "live_latency: bad value '%s' for %s\n", v, a.c_str());
      return 2;
    }
  }

  std::vector<std::uint32_t> feed;
  std::vector<Expected> expected;
  if (!ReadFeed(s.feed, feed)) {
    std::fprintf(stderr, "live_latency: cannot read the packet log %s\n", s.feed.c_str());
    return 2;
  }
  if (!Decode(s.feed, expected)) {
    std::fprintf(stderr, "live_latency: pagedecode found no messages in %s\n", s.feed.c_str());
    return 2;
  }

  // A registry of this run's own: one receiver on COM1.
  char dir_template[] = "/tmp/live-latency-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string registry = std::string(dir_template) + "/registry.reg";
  // Set before the import, the first registry call, so that the import and the later SetPort calls
  // work on the temporary file.
  setenv("RECVDEV_REGISTRY", registry.c_str(), 1);
  std::ifstream reg_in(std::string(RECVDEV_SOURCE_DIR) + "/samples/receiver.reg");
  std::stringstream reg_text;
  reg_text << reg_in.rdbuf();
  if (winplat::ImportRegistry(reg_text.str(), "receiver.reg").error != ERROR_SUCCESS) {
    std::fprintf(stderr, "live_latency: cannot import samples/receiver.reg\n");
    return 1;
  }

  // A failed case is counted and the remaining ones still run. The exit code is 1 if any failed,
  // while 2 is kept for bad arguments or input.
  int failures = 0;
  // Loopback first, then the network, each at the light and then the full rate: four cases by
  // default, each with a new model and a new context.
  for (bool network : {false, true}) {
    if ((network && !s.rfc2217) || (!network && !s.loopback)) continue;
    for (double rate : {s.light, s.full})
      if (!RunCase(s, network, rate, feed, expected)) ++failures;
  }
  if (s.samples != nullptr) std::fclose(s.samples);
  // The registry's lock file too, or the directory stays behind.
  std::remove(registry.c_str());
  std::remove((registry + ".lock").c_str());
  // Removes only an empty directory, so it has to come after both files are gone.
  rmdir(dir_template);
  return failures == 0 ? 0 : 1;
}

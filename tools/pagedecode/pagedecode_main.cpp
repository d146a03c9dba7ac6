// pagedecode: runs packet logs through the paging stack alone and prints every message it delivers.
#include "pktlog/format.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pagestack/message_attributes.h>
#include <winplat/base.h>
#include <winplat/printable.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_decoder.h"
#include "chunk_plan.h"
#include "message_printer.h"
#include "parallel_decode.h"

namespace {

constexpr const char* kUsage =
    "usage: pagedecode [--jsonl] [--events] [--no-flush] [--count] [-j N] FILE...\n"
    "Runs each packet log (4-byte big-endian records; '-' reads standard input) through the\n"
    "paging stack and prints every message it delivers, in delivery order. Each file gets a\n"
    "fresh stack session. A trailing partial record is reported on standard error and ignored.\n"
    "Messages still being assembled when a file ends are printed as the stack's end of frame\n"
    "and time-out would deliver them, with the status word cut-by-end-of-log.\n"
    "  --jsonl   one JSON object per line: index, file, record, id, address, temporary, type,\n"
    "            status, chars, attributes (14 bytes, hex), text (the bytes read, hex),\n"
    "            get_msg_error (0 or the read's error code)\n"
    "  --events  also print status reports, runtime events, control words and refused packets\n"
    "  --no-flush  drop the messages still being assembled at the end of a file\n"
    "  --count   decode, print only the totals: records, messages, events, packet-errors\n"
    "            (events and refused packets are counted whether or not --events is given)\n"
    "  -j N      decode each file on N cores (default: the cores this process may use); the\n"
    "            output is the same as with -j 1, which decodes in one pass. Standard input\n"
    "            and other files that cannot be mapped are decoded in one pass.\n"
    "  --chunk-records N   records per piece of a parallel run (default: from the size)\n"
    "  --warm-up-frames N  frames decoded before each piece and not printed (default 136)\n"
    "  --help    this text\n";

struct Options {
  pagedecode::Format format = pagedecode::Format::Text;
  bool events = false;
  bool flush = true;
  bool count_only = false;
  unsigned jobs = 0;  // 0: the cores available
  std::uint64_t chunk_records = 0;
  unsigned warm_up_frames = pagedecode::kWarmUpFrames;
  std::vector<std::string> files;
};

// The cores this process may run on (a taskset narrows them).
unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// A positive decimal number, or false.
bool ParseCount(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value > 0;
}

// The callback's state: the session and where the output goes.
struct Run {
  DWORD session = CVFS_INVALID_SESSION;
  pagedecode::MessagePrinter* printer = nullptr;  // null: count only
  pagedecode::Totals totals;
  std::uint64_t record = 0;  // the packet being processed
  bool events = false;
  bool flushing = false;  // the end-of-log packets are ours: their events are not the log's
  // Message lengths are 16-bit, at most 65535, so this buffer holds any of them. It is reused from
  // message to message, and the printer must take what it needs before returning.
  BYTE text[65536];
};

using pagedecode::kEndOfFramePacket;
using pagedecode::kEndOfFramesToTimeOut;

DWORD OnStackEvent(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  Run& run = *reinterpret_cast<Run*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) {
    if (run.flushing) return 0;
    ++run.totals.events;
    if (run.events && run.printer != nullptr) {
      run.printer->SetRecord(run.record);
      run.printer->Event(kind, static_cast<DWORD>(value));
    }
    return 0;
  }
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  BYTE attributes[CVFS_ATTRIBUTE_BYTES];
  std::uint32_t length = 0;
  DWORD error = 0;
  if (!pagedecode::ReadMessage(run.session, handle, attributes, run.text, length, error)) return 0;
  ++run.totals.messages;
  if (run.printer != nullptr) {
    if (!run.flushing) run.printer->SetRecord(run.record);
    run.printer->Message(*handle, attributes, run.text, length, error);
  }
  CVFSDeleteMsg(run.session, handle);
  return 0;
}

struct InputFile {
  std::string name;
  int fd = -1;
};

bool ParseArguments(int argc, char** argv, Options& options) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!only_files && arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!only_files && arg == "--jsonl") {
      options.format = pagedecode::Format::JsonLines;
    } else if (!only_files && arg == "--events") {
      options.events = true;
    } else if (!only_files && arg == "--no-flush") {
      options.flush = false;
    } else if (!only_files && arg == "--count") {
      options.count_only = true;
    } else if (!only_files && (arg.rfind("-j", 0) == 0 || arg == "--chunk-records" || arg == "--warm-up-frames")) {
      // -j N or -jN
      const bool jobs = arg.rfind("-j", 0) == 0;
      const bool joined = jobs && arg.size() > 2;
      std::uint64_t n = 0;
      if ((!joined && i + 1 >= argc) || !ParseCount(joined ? arg.substr(2) : std::string_view(argv[i + 1]), n) ||
          (jobs && n > 4096)) {
        std::fprintf(stderr, "pagedecode: %s needs a number from 1 (see --help)\n",
                     jobs ? "-j" : winplat::Printable(arg).c_str());
        return false;
      }
      if (!joined) ++i;
      if (jobs) {
        options.jobs = static_cast<unsigned>(n);
      } else if (arg == "--chunk-records") {
        options.chunk_records = n;
      } else {
        options.warm_up_frames = static_cast<unsigned>(std::min<std::uint64_t>(n, 1u << 20));
      }
    } else if (!only_files && arg == "--") {
      only_files = true;
    } else if (!only_files && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "pagedecode: unknown option '%s' (see --help)\n", winplat::Printable(arg).c_str());
      return false;
    } else {
      options.files.emplace_back(arg);
    }
  }
  if (options.files.empty()) {
    std::fputs("pagedecode: no packet log given (see --help)\n", stderr);
    return false;
  }
  return true;
}

// Opens every file before any output, so that a bad name fails the run at once.
bool OpenAll(const Options& options, std::vector<InputFile>& inputs) {
  for (const std::string& name : options.files) {
    InputFile in{name, -1};
    if (name == "-") {
      in.fd = STDIN_FILENO;
    } else {
      in.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (in.fd < 0) {
        std::fprintf(stderr, "pagedecode: cannot open %s: %s\n", winplat::Printable(name).c_str(),
                     std::strerror(errno));
        return false;
      }
      struct stat st {};
      if (::fstat(in.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "pagedecode: cannot read %s: %s\n", winplat::Printable(name).c_str(),
                     S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno));
        return false;
      }
      ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    inputs.push_back(in);
  }
  return true;
}

// Feeds one file through a fresh session. Returns false on a read or output error.
bool DecodeFile(const InputFile& in, Run& run, pagedecode::MessagePrinter& printer, const Options& options) {
  const bool events = options.events;
  if (!CVFSStartup(&run.session, &OnStackEvent, reinterpret_cast<DWORD_PTR>(&run))) {
    char text[512];
    CVFSGetErrorString(GetLastError(), text, sizeof text);
    std::fprintf(stderr, "pagedecode: cannot start the stack: %s\n", text);
    return false;
  }
  printer.SetFile(in.name);
  constexpr std::size_t kChunk = 4 << 20;
  std::unique_ptr<BYTE[]> buffer(new BYTE[kChunk + 4]);
  std::size_t carry = 0;
  std::uint64_t record = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.get() + carry, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "pagedecode: cannot read %s: %s\n", winplat::Printable(in.name).c_str(),
                   std::strerror(errno));
      ok = false;
      break;
    }
    if (got == 0) break;
    const std::size_t have = carry + static_cast<std::size_t>(got);
    const std::size_t whole = have - have % pktlog::kRecordSize;
    const std::uint64_t n = whole / pktlog::kRecordSize;
    pagedecode::FeedRecords(run.session, buffer.get(), record, n, run.record,
                            [&](std::uint64_t at, std::uint32_t word, DWORD code) {
                              ++run.totals.packet_errors;
                              if (events && run.printer != nullptr) {
                                printer.SetRecord(at);
                                printer.PacketError(word, code);
                              }
                            });
    record += n;
    carry = have - whole;
    std::memmove(buffer.get(), buffer.get() + whole, carry);
  }
  if (ok && carry != 0) {
    std::fprintf(stderr, "pagedecode: %s: trailing partial record of %zu byte%s ignored\n",
                 winplat::Printable(in.name).c_str(), carry, carry == 1 ? "" : "s");
  }
  if (ok && record == 0 && carry == 0) {
    std::fprintf(stderr, "pagedecode: %s: empty, no packets\n", winplat::Printable(in.name).c_str());
  }
  run.totals.records += record;
  if (ok && options.flush && record != 0) {
    run.flushing = true;
    printer.SetCutByEnd(true);
    printer.SetRecord(record);
    for (int i = 0; i < kEndOfFramesToTimeOut; ++i) {
      BYTE packet[4];
      std::memcpy(packet, &kEndOfFramePacket, 4);
      CVFSProcessPacket(run.session, packet);
    }
    printer.SetCutByEnd(false);
    run.flushing = false;
  }
  CVFSShutdown(run.session);
  if (!printer.Flush()) {
    std::fputs("pagedecode: cannot write the output\n", stderr);
    return false;
  }
  return ok;
}

// Decodes a mapped regular file on several cores. False on failure (already reported).
bool DecodeMapped(const InputFile& in, const Options& options, std::uint64_t size, Run& run,
                  pagedecode::MessagePrinter& printer) {
  void* map = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in.fd, 0);
  if (map == MAP_FAILED) return DecodeFile(in, run, printer, options);
  if (map != nullptr) ::madvise(map, size, MADV_SEQUENTIAL);
  const std::uint64_t count = size / pktlog::kRecordSize;
  const std::uint64_t carry = size % pktlog::kRecordSize;
  if (carry != 0) {
    std::fprintf(stderr, "pagedecode: %s: trailing partial record of %llu byte%s ignored\n",
                 winplat::Printable(in.name).c_str(), static_cast<unsigned long long>(carry), carry == 1 ? "" : "s");
  }
  if (count == 0 && carry == 0) {
    std::fprintf(stderr, "pagedecode: %s: empty, no packets\n", winplat::Printable(in.name).c_str());
  }
  // What earlier files printed goes out before the decoding processes write theirs.
  if (!printer.Flush()) {
    std::fputs("pagedecode: cannot write the output\n", stderr);
    return false;
  }
  const pagedecode::ParallelOptions parallel{options.jobs,   options.chunk_records, options.warm_up_frames,
                                             options.format, options.events,        options.flush,
                                             options.count_only};
  std::uint64_t index = printer.Messages();
  const bool ok = count == 0 || pagedecode::DecodeParallel(in.name, static_cast<const std::uint8_t*>(map), count,
                                                           parallel, index, run.totals);
  printer.SetIndex(index);
  if (map != nullptr) ::munmap(map, size);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) return 2;
  if (options.jobs == 0) options.jobs = AvailableCores();
  std::vector<InputFile> inputs;
  if (!OpenAll(options, inputs)) return 1;
  auto run = std::make_unique<Run>();
  auto printer = std::make_unique<pagedecode::MessagePrinter>(stdout, options.format);
  run->printer = options.count_only ? nullptr : printer.get();
  run->events = options.events;
  for (const InputFile& in : inputs) {
    struct stat st {};
    const bool mapped =
        options.jobs > 1 && in.fd != STDIN_FILENO && ::fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool ok = mapped ? DecodeMapped(in, options, static_cast<std::uint64_t>(st.st_size), *run, *printer)
                           : DecodeFile(in, *run, *printer, options);
    if (!ok) return 1;
  }
  for (const InputFile& in : inputs) {
    if (in.fd != STDIN_FILENO) ::close(in.fd);
  }
  if (options.count_only) {
    const pagedecode::Totals& t = run->totals;
    std::printf("records %llu messages %llu events %llu packet-errors %llu\n",
                static_cast<unsigned long long>(t.records), static_cast<unsigned long long>(t.messages),
                static_cast<unsigned long long>(t.events), static_cast<unsigned long long>(t.packet_errors));
    if (std::fflush(stdout) != 0) {
      std::fputs("pagedecode: cannot write the output\n", stderr);
      return 1;
    }
  }
  return 0;
}

// pagedecode: runs packet logs through the paging stack alone and prints every message it delivers.
#include "pktlog/format.h"

#include <fcntl.h>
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

#include "message_printer.h"

namespace {

constexpr const char* kUsage =
    "usage: pagedecode [--jsonl] [--events] [--no-flush] FILE...\n"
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
    "  --help    this text\n";

struct Options {
  pagedecode::Format format = pagedecode::Format::Text;
  bool events = false;
  bool flush = true;
  std::vector<std::string> files;
};

// The callback's state: the session and where the output goes.
struct Run {
  DWORD session = CVFS_INVALID_SESSION;
  pagedecode::MessagePrinter* printer = nullptr;
  bool events = false;
  bool flushing = false;  // the end-of-log packets are ours: their events are not the log's
  BYTE text[65536];
};

// End-of-frame status packets (frame number not valid, so it stays) that finish what a log
// left open: the first flushes every phase, the 33rd times out the last waiting continuation.
constexpr std::uint32_t kEndOfFramePacket = 0x7F000004;
constexpr int kEndOfFramesToTimeOut = 33;

DWORD OnStackEvent(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  Run& run = *reinterpret_cast<Run*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) {
    if (run.events && !run.flushing) run.printer->Event(kind, static_cast<DWORD>(value));
    return 0;
  }
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  BYTE attributes[CVFS_ATTRIBUTE_BYTES];
  if (!CVFSGetMsgAttrib(run.session, handle, attributes, 0)) return 0;
  const unsigned length = pagestack::MessageAttributes(attributes).Characters();
  DWORD error = 0;
  if (!CVFSGetMsg(run.session, handle, run.text, length, nullptr)) {
    error = GetLastError();
    // Only a read that never opened leaves the buffer as it was.
    if (error == CVFS_ERR_MESSAGE) std::memset(run.text, 0, length);
  }
  run.printer->Message(*handle, attributes, run.text, length, error);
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
    const BYTE* p = buffer.get();
    for (std::size_t off = 0; off < whole; off += pktlog::kRecordSize, ++record) {
      pktlog::PacketBytes packet = pktlog::PacketOfRecord(p + off);
      printer.SetRecord(record);
      if (!CVFSProcessPacket(run.session, packet.data()) && events) {
        printer.PacketError(pktlog::DecodeRecord(p + off), GetLastError());
      }
    }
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) return 2;
  std::vector<InputFile> inputs;
  if (!OpenAll(options, inputs)) return 1;
  auto run = std::make_unique<Run>();
  auto printer = std::make_unique<pagedecode::MessagePrinter>(stdout, options.format);
  run->printer = printer.get();
  run->events = options.events;
  for (const InputFile& in : inputs) {
    if (!DecodeFile(in, *run, *printer, options)) return 1;
  }
  for (const InputFile& in : inputs) {
    if (in.fd != STDIN_FILENO) ::close(in.fd);
  }
  return 0;
}

// The parallel run: one process per chunk, states compared at every cut, output joined in log order.
#include "parallel_decode.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winplat/printable.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "chunk_plan.h"

namespace pagedecode {
namespace {

// A decoding process's reports to the parent.
enum class ReportTag : char { Started = 'S', Ended = 'E', Done = 'D' };
struct Report {
  ReportTag tag;
  bool rebuilt;  // Ended: the decoder was rebuilt since its chunk began, its numbering is the run's
  bool ok;       // Done: the output was written
  Numbering numbers;
  Totals totals;
  std::uint32_t image_size;  // the state image follows
};

// The parent's commands.
enum class Op : char { Continue = 'C', Print = 'P', Exit = 'X' };
struct Command {
  Op op;
  bool flush;
  Numbering shift;
  std::uint64_t end;     // Continue: decode on to this record
  std::uint64_t index;   // Print: the first message's index
  std::uint32_t writer;  // Print: this chunk's turn at standard output
};

bool ReadAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Whose turn it is to write to standard output, in memory shared by the processes; waited on
// with a futex that works across processes (not the private kind).
struct Turn {
  std::atomic<std::uint32_t> next{0};
};

void WaitTurn(Turn& turn, std::uint32_t mine) {
  for (;;) {
    const std::uint32_t now = turn.next.load(std::memory_order_acquire);
    if (now == mine) return;
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&turn.next), FUTEX_WAIT, now, nullptr, nullptr, 0);
  }
}

void PassTurn(Turn& turn) {
  turn.next.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&turn.next), FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

struct Child {
  pid_t pid = -1;
  int reports = -1;   // parent reads
  int commands = -1;  // parent writes
};

struct Run {
  const std::string& name;
  const std::uint8_t* records;
  std::uint64_t count;
  const ParallelOptions& options;
  std::vector<Chunk> chunks;
  std::vector<Child> children;
  Turn* turn = nullptr;
};

void SendReport(int fd, ReportTag tag, const ChunkDecoder& d, bool ok, bool with_image) {
  const std::string image = with_image ? d.Image() : std::string();
  Report r{tag, d.RebuiltSinceMark(), ok, d.Numbers(), d.Counted(), static_cast<std::uint32_t>(image.size())};
  if (!WriteAll(fd, &r, sizeof r) || !WriteAll(fd, image.data(), image.size())) ::_exit(4);
}

// Prints the kept results into memory (on this process's core), then writes them out when
// the chunks before have been written.
bool PrintChunk(const Run& run, const ChunkDecoder& d, const Command& c) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = ::open_memstream(&text, &size);
  bool ok = memory != nullptr;
  if (ok) {
    auto printer = std::make_unique<MessagePrinter>(memory, run.options.format);
    printer->SetFile(run.name);
    d.Print(*printer, c.index, c.shift);
    ok = printer->Flush();
    printer.reset();
    ok = std::fclose(memory) == 0 && ok;
  }
  WaitTurn(*run.turn, c.writer);
  ok = ok && WriteAll(STDOUT_FILENO, text, size);
  PassTurn(*run.turn);
  std::free(text);
  return ok;
}

[[noreturn]] void ChildMain(const Run& run, std::size_t k, int commands, int reports) {
  const Chunk& chunk = run.chunks[k];
  auto d = std::make_unique<ChunkDecoder>(!run.options.count_only, run.options.events);
  if (!d->Start()) ::_exit(3);
  d->WarmUp(run.records, chunk.warm_up, chunk.begin);
  d->Mark();
  SendReport(reports, ReportTag::Started, *d, true, true);
  d->Decode(run.records, chunk.begin, chunk.end);
  std::uint64_t at = chunk.end;
  SendReport(reports, ReportTag::Ended, *d, true, true);
  for (;;) {
    Command c{};
    if (!ReadAll(commands, &c, sizeof c) || c.op == Op::Exit) ::_exit(0);
    if (c.op == Op::Continue) {
      d->Decode(run.records, at, c.end);
      at = c.end;
      SendReport(reports, ReportTag::Ended, *d, true, true);
      continue;
    }
    if (c.flush && run.count != 0) d->FlushEnd(run.count);
    const bool ok = run.options.count_only || PrintChunk(run, *d, c);
    SendReport(reports, ReportTag::Done, *d, ok, false);
    ::_exit(0);
  }
}

bool Launch(Run& run, std::size_t k) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // The other processes' pipes are the parent's business.
    for (const Child& c : run.children) {
      if (c.reports >= 0) ::close(c.reports);
      if (c.commands >= 0) ::close(c.commands);
    }
    ::close(to_child[1]);
    ::close(from_child[0]);
    ChildMain(run, k, to_child[0], from_child[1]);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  run.children[k] = Child{pid, from_child[0], to_child[1]};
  return true;
}

struct Received {
  Report report{};
  std::string image;
};

bool Receive(const Child& c, ReportTag expected, Received& out) {
  if (!ReadAll(c.reports, &out.report, sizeof out.report) || out.report.tag != expected) return false;
  out.image.resize(out.report.image_size);
  return ReadAll(c.reports, out.image.data(), out.image.size());
}

bool Send(const Child& c, const Command& command) { return WriteAll(c.commands, &command, sizeof command); }

void Finish(Child& c, bool kill) {
  if (c.pid < 0) return;
  if (kill) ::kill(c.pid, SIGKILL);
  ::close(c.reports);
  ::close(c.commands);
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  c = Child{};
}

// The chunk decoded so far by the process whose state is the sequential run's.
struct Owner {
  std::size_t child = 0;
  std::uint64_t first_index = 0;
  Numbering shift;
};

// A process that died or a pipe that broke: the run cannot be completed.
bool Failed(const Run& run) {
  std::fprintf(stderr, "pagedecode: %s: a decoding process failed\n", winplat::Printable(run.name).c_str());
  return false;
}

bool Orchestrate(Run& run, std::uint64_t& index, Totals& totals) {
  const std::size_t k_count = run.chunks.size();
  const std::size_t jobs = run.options.jobs;
  std::size_t launched = 0;
  const auto launch_up_to = [&](std::size_t last) {
    while (launched < k_count && launched <= last) {
      if (!Launch(run, launched)) return false;
      ++launched;
    }
    return true;
  };
  if (!launch_up_to(jobs - 1)) return Failed(run);
  Owner owner{0, index, Numbering{}};
  std::vector<std::size_t> printing;  // in log order
  std::uint32_t writers = 0;
  Received start;
  if (!Receive(run.children[0], ReportTag::Started, start)) return Failed(run);
  for (std::size_t covered = 0;; ) {
    if (!launch_up_to(covered + jobs)) return Failed(run);
    Received end;
    if (!Receive(run.children[owner.child], ReportTag::Ended, end)) return Failed(run);
    if (covered + 1 == k_count) break;
    Received next;
    if (!Receive(run.children[covered + 1], ReportTag::Started, next)) return Failed(run);
    if (next.image != end.image) {
      // The next chunk's warm-up did not rebuild the state: the owner decodes on through it.
      Send(run.children[covered + 1], Command{Op::Exit, false, {}, 0, 0, 0});
      Finish(run.children[covered + 1], false);
      ++covered;
      if (!Send(run.children[owner.child], Command{Op::Continue, false, {}, run.chunks[covered].end, 0, 0})) return Failed(run);
      continue;
    }
    // Same state: the next chunk's numbers follow on from where the owner's ended.
    Numbering run_numbers = end.report.numbers;
    if (!end.report.rebuilt) {
      run_numbers.identifier = static_cast<std::uint8_t>((run_numbers.identifier + owner.shift.identifier) % 255u);
      run_numbers.sequence = static_cast<std::uint16_t>(run_numbers.sequence + owner.shift.sequence);
    }
    const Owner following{covered + 1, owner.first_index + end.report.totals.messages,
                          Numbering{static_cast<std::uint8_t>((run_numbers.identifier + 255u -
                                                               next.report.numbers.identifier) % 255u),
                                    static_cast<std::uint16_t>(run_numbers.sequence - next.report.numbers.sequence)}};
    if (!Send(run.children[owner.child], Command{Op::Print, false, owner.shift, 0, owner.first_index, writers++})) {
      return Failed(run);
    }
    printing.push_back(owner.child);
    owner = following;
    ++covered;
  }
  if (!Send(run.children[owner.child],
            Command{Op::Print, run.options.flush, owner.shift, 0, owner.first_index, writers++})) {
    return Failed(run);
  }
  printing.push_back(owner.child);
  bool ok = true;
  for (std::size_t k : printing) {
    Received done;
    if (!Receive(run.children[k], ReportTag::Done, done)) return Failed(run);
    ok = ok && done.report.ok;
    totals.records += done.report.totals.records;
    totals.messages += done.report.totals.messages;
    totals.events += done.report.totals.events;
    totals.packet_errors += done.report.totals.packet_errors;
    if (k == owner.child) index = owner.first_index + done.report.totals.messages;
    Finish(run.children[k], false);
  }
  if (!ok) std::fputs("pagedecode: cannot write the output\n", stderr);
  return ok;
}

}  // namespace

bool DecodeParallel(const std::string& name, const std::uint8_t* records, std::uint64_t count,
                    const ParallelOptions& options, std::uint64_t& index, Totals& totals) {
  std::uint64_t chunk = options.chunk_records;
  if (chunk == 0) {
    // A few chunks per process evens out their speeds; a chunk far longer than its warm-up
    // keeps the warm-up's cost small.
    chunk = count / (4ull * (options.jobs == 0 ? 1 : options.jobs));
    chunk = std::min<std::uint64_t>(std::max<std::uint64_t>(chunk, 1ull << 18), 1ull << 24);
  }
  Run run{name, records, count, options, PlanChunks(records, count, chunk, options.warm_up_frames), {}, nullptr};
  if (run.chunks.empty()) run.chunks.push_back(Chunk{0, 0, 0});
  run.children.resize(run.chunks.size());
  void* shared = ::mmap(nullptr, sizeof(Turn), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    std::perror("pagedecode: cannot share memory with the decoding processes");
    return false;
  }
  run.turn = new (shared) Turn;
  std::fflush(stdout);
  const bool ok = Orchestrate(run, index, totals);
  for (Child& c : run.children) Finish(c, !ok);
  ::munmap(shared, sizeof(Turn));
  return ok;
}

}  // namespace pagedecode

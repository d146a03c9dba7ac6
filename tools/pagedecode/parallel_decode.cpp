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

#include "byte_arena.h"
#include "chunk_plan.h"

namespace pagedecode {
namespace {

// Frame ends into a chunk at which its decoder shows its state: when the state at the cut
// differs, the decoder before decodes on until the two meet at one of these (a waiting
// fragment is resolved within 33 frames), else through the whole chunk.
constexpr std::size_t kMeetingPoints = 40;

// A decoder's state at a record: what is compared, and what numbering and counts go with it.
struct PointHeader {
  std::uint64_t position;
  std::uint64_t builds;
  Numbering numbers;
  Totals totals;
  std::uint32_t image_size;  // the state image follows
};

// A decoding process's reports to the parent: Started (its meeting points, the cut first),
// Ended (one point, where it stopped) and Done (its output written, or not).
enum class ReportTag : char { Started = 'S', Ended = 'E', Done = 'D' };
struct ReportHeader {
  ReportTag tag;
  bool ok;
  std::uint32_t points;
};

// The parent's commands.
enum class Op : char { Continue = 'C', Print = 'P', Exit = 'X' };
struct Command {
  Op op;
  bool flush;
  std::uint32_t point;   // Print: the meeting point its output starts at
  Numbering shift;       // Print: added to the numbers of messages of build `build`
  std::uint64_t build;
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

struct Point {
  PointHeader header{};
  std::string image;
};

Point PointOf(const ChunkDecoder& d, std::uint64_t position) {
  Point p;
  p.image = d.Image();
  p.header = PointHeader{position, d.Builds(), d.Numbers(), d.Counted(), static_cast<std::uint32_t>(p.image.size())};
  return p;
}

void SendReport(int fd, ReportTag tag, bool ok, const std::vector<Point>& points) {
  const ReportHeader h{tag, ok, static_cast<std::uint32_t>(points.size())};
  bool sent = WriteAll(fd, &h, sizeof h);
  for (const Point& p : points) {
    sent = sent && WriteAll(fd, &p.header, sizeof p.header) && WriteAll(fd, p.image.data(), p.image.size());
  }
  if (!sent) ::_exit(4);
}

// Prints the kept results into memory (on this process's core), then writes them out when
// the chunks before have been written.
bool PrintChunk(const Run& run, const ChunkDecoder& d, std::size_t from, const Command& c) {
  ByteArena text;
  std::FILE* memory = text.OpenStream();
  bool ok = memory != nullptr;
  if (ok) {
    auto printer = std::make_unique<MessagePrinter>(memory, run.options.format);
    printer->SetFile(run.name);
    d.Print(*printer, from, c.index, c.shift, c.build);
    ok = printer->Flush();
    printer.reset();
    ok = std::fclose(memory) == 0 && ok;
  }
  WaitTurn(*run.turn, c.writer);
  ok = ok && WriteAll(STDOUT_FILENO, text.Data(), text.Size());
  PassTurn(*run.turn);
  return ok;
}

[[noreturn]] void ChildMain(const Run& run, std::size_t k, int commands, int reports) {
  const Chunk& chunk = run.chunks[k];
  auto d = std::make_unique<ChunkDecoder>(!run.options.count_only, run.options.events);
  if (!d->Start()) ::_exit(3);
  d->WarmUp(run.records, chunk.warm_up, chunk.begin);
  d->Mark();
  // The meeting points: the cut, then the first frame ends after it.
  std::vector<Point> points{PointOf(*d, chunk.begin)};
  std::vector<std::size_t> kept{d->Kept()};
  std::uint64_t at = chunk.begin;
  for (std::uint64_t r = chunk.begin; r < chunk.end && points.size() < kMeetingPoints; ++r) {
    if (!EndsFrame(run.records + 4 * r)) continue;
    d->Decode(run.records, at, r + 1);
    at = r + 1;
    points.push_back(PointOf(*d, at));
    kept.push_back(d->Kept());
  }
  SendReport(reports, ReportTag::Started, true, points);
  d->Decode(run.records, at, chunk.end);
  at = chunk.end;
  SendReport(reports, ReportTag::Ended, true, {PointOf(*d, at)});
  for (;;) {
    Command c{};
    if (!ReadAll(commands, &c, sizeof c) || c.op == Op::Exit) ::_exit(0);
    if (c.op == Op::Continue) {
      d->Decode(run.records, at, c.end);
      at = c.end;
      SendReport(reports, ReportTag::Ended, true, {PointOf(*d, at)});
      continue;
    }
    if (c.flush && run.count != 0) d->FlushEnd(run.count);
    const bool ok = run.options.count_only || PrintChunk(run, *d, kept[c.point], c);
    // What this process printed: its counts past the meeting point it started at.
    Point done = PointOf(*d, at);
    const Totals& from = points[c.point].header.totals;
    done.header.totals = Totals{done.header.totals.records - from.records, done.header.totals.messages - from.messages,
                                done.header.totals.events - from.events,
                                done.header.totals.packet_errors - from.packet_errors};
    SendReport(reports, ReportTag::Done, ok, {done});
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

bool Receive(const Child& c, ReportTag expected, std::vector<Point>& points, bool* ok = nullptr) {
  ReportHeader h{};
  if (!ReadAll(c.reports, &h, sizeof h) || h.tag != expected) return false;
  if (ok != nullptr) *ok = h.ok;
  points.resize(h.points);
  for (Point& p : points) {
    if (!ReadAll(c.reports, &p.header, sizeof p.header)) return false;
    p.image.resize(p.header.image_size);
    if (!ReadAll(c.reports, p.image.data(), p.image.size())) return false;
  }
  return !points.empty();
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

// The process whose state is the sequential run's, and how its output joins the run's.
struct Owner {
  std::size_t child = 0;
  std::uint32_t point = 0;     // its output starts at this meeting point
  PointHeader start{};         // the state there
  std::uint64_t first_index = 0;
  Numbering shift;             // for messages of build start.builds
};

// The run's numbering at an owner's point: a rebuild since its start restarted the count.
Numbering RunNumbers(const Owner& owner, const PointHeader& at) {
  if (at.builds != owner.start.builds) return at.numbers;
  return Numbering{static_cast<std::uint8_t>((at.numbers.identifier + owner.shift.identifier) % 255u),
                   static_cast<std::uint16_t>(at.numbers.sequence + owner.shift.sequence)};
}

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
  std::vector<Point> points;
  if (!Receive(run.children[0], ReportTag::Started, points)) return Failed(run);
  Owner owner{0, 0, points[0].header, index, Numbering{}};
  std::vector<std::size_t> printing;  // in log order
  std::uint32_t writers = 0;
  std::vector<Point> end;
  if (!Receive(run.children[0], ReportTag::Ended, end)) return Failed(run);
  for (std::size_t covered = 0; covered + 1 < k_count;) {
    if (!launch_up_to(covered + jobs)) return Failed(run);
    const std::size_t next = covered + 1;
    if (!Receive(run.children[next], ReportTag::Started, points)) return Failed(run);
    // The owner has stopped at the cut; it decodes on to each meeting point until the states agree.
    std::size_t met = 0;
    while (met < points.size() && end[0].image != points[met].image) {
      if (++met == points.size()) break;
      const Command on{Op::Continue, false, 0, {}, 0, points[met].header.position, 0, 0};
      if (!Send(run.children[owner.child], on) || !Receive(run.children[owner.child], ReportTag::Ended, end)) {
        return Failed(run);
      }
    }
    if (met == points.size()) {
      // Never agreed: the owner decodes the whole chunk, the next process is not needed.
      Send(run.children[next], Command{Op::Exit, false, 0, {}, 0, 0, 0, 0});
      Finish(run.children[next], false);
      const Command on{Op::Continue, false, 0, {}, 0, run.chunks[next].end, 0, 0};
      if (!Send(run.children[owner.child], on) || !Receive(run.children[owner.child], ReportTag::Ended, end)) {
        return Failed(run);
      }
      covered = next;
      continue;
    }
    // Same state at one record: the next process's output follows on from the owner's there.
    const PointHeader& there = points[met].header;
    const Numbering run_numbers = RunNumbers(owner, end[0].header);
    const Owner following{next, static_cast<std::uint32_t>(met), there,
                          owner.first_index + end[0].header.totals.messages - owner.start.totals.messages,
                          Numbering{static_cast<std::uint8_t>((run_numbers.identifier + 255u -
                                                               there.numbers.identifier) % 255u),
                                    static_cast<std::uint16_t>(run_numbers.sequence - there.numbers.sequence)}};
    const Command print{Op::Print, false, owner.point, owner.shift, owner.start.builds, 0, owner.first_index, writers++};
    if (!Send(run.children[owner.child], print)) return Failed(run);
    printing.push_back(owner.child);
    owner = following;
    covered = next;
    if (!Receive(run.children[owner.child], ReportTag::Ended, end)) return Failed(run);
  }
  const Command print{Op::Print, run.options.flush, owner.point, owner.shift, owner.start.builds,
                      0, owner.first_index, writers++};
  if (!Send(run.children[owner.child], print)) return Failed(run);
  printing.push_back(owner.child);
  bool ok = true;
  for (std::size_t k : printing) {
    std::vector<Point> done;
    bool written = false;
    if (!Receive(run.children[k], ReportTag::Done, done, &written)) return Failed(run);
    ok = ok && written;
    const Totals& t = done[0].header.totals;
    totals.records += t.records;
    totals.messages += t.messages;
    totals.events += t.events;
    totals.packet_errors += t.packet_errors;
    if (k == owner.child) index = owner.first_index + t.messages;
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

// Measures how often an idle waiting thread wakes and how much CPU it uses while idle.
#include <winplat/base.h>
#include <winplat/msg.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Starts one thread that has nothing to do but wait, leaves it idle for a chosen real time, then
// stops it and prints its wake-up rate and CPU time. The thread runs one of two loops, one waiting
// for messages with a thread timer and one on an event with a time-out. Each loop signals ready
// once it is set up and fills in the shared figures. main reads those only after the thread has
// ended, so they need no lock.
enum class IdleWait { Messages, Events };

struct Options {
  DWORD seconds = 5;
  IdleWait wait = IdleWait::Messages;
};

struct Figures {
  // Returns from the blocking call, whatever woke it.
  DWORD wakeups = 0;
  // Kept apart from wakeups, since a return may bring no timer message at all.
  DWORD timer_messages = 0;
  long cpu_us = 0;
};

// RUSAGE_THREAD covers the calling thread alone, so the idle thread must call this itself. User
// and system time are added: 1500 us and 500 us give 2000.
long ThreadCpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

struct Run {
  IdleWait wait;
  HANDLE stop;
  HANDLE ready;
  Figures figures;
};

// The worker's idle shape: one 1000 ms thread timer, nothing else to do.
DWORD IdleWithMessages(Run& run) {
  MSG msg;
  // Removes nothing; the call makes the system create this thread's message queue, without which
  // main's WM_QUIT could not be posted.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const UINT_PTR timer = SetTimer(nullptr, 0, 1000, nullptr);
  if (timer == 0) return 1;
  // Comes after the timer exists. On failure the thread ends with ready unset, which is how main
  // tells the two apart.
  SetEvent(run.ready);
  // Taken after the set-up, so only the idle loop is charged.
  const long cpu_start = ThreadCpuMicroseconds();
  for (;;) {
    // Empties the queue before blocking again, so a quit that arrived along with a tick is seen at
    // once.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        run.figures.cpu_us = ThreadCpuMicroseconds() - cpu_start;
        KillTimer(nullptr, timer);
        return 0;
      }
      if (msg.message == WM_TIMER) ++run.figures.timer_messages;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    // The return that brings WM_QUIT is counted too, whereas IdleWithEvents counts time-outs only
    // and not the final stop.
    ++run.figures.wakeups;
  }
}

// The same on the kernel waits alone: a 1000 ms time-out on a stop event.
DWORD IdleWithEvents(Run& run) {
  SetEvent(run.ready);
  const long cpu_start = ThreadCpuMicroseconds();
  while (WaitForSingleObject(run.stop, 1000) == WAIT_TIMEOUT) ++run.figures.wakeups;
  run.figures.cpu_us = ThreadCpuMicroseconds() - cpu_start;
  return 0;
}

// The loop's result becomes the thread's exit code, which main checks at the end.
DWORD IdleThread(LPVOID parameter) {
  Run& run = *static_cast<Run*>(parameter);
  return run.wait == IdleWait::Messages ? IdleWithMessages(run) : IdleWithEvents(run);
}

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: bench_idle_wakeups [--seconds N | --minute] [--wait messages|events]\n"
               "Runs one idle thread for N real seconds (default 5) and reports its wake-ups per\n"
               "second and its CPU time per idle minute. 'messages' waits in MsgWaitForMultipleObjects\n"
               "with a 1000 ms thread timer (the worker's idle loop); 'events' waits on an event with a\n"
               "1000 ms time-out.\n");
}

// Later options override earlier ones, so --minute after --seconds 5 gives 60. An option missing
// its value ends up in the unknown-argument branch.
bool ParseArgs(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      std::exit(0);
    } else if (arg == "--minute") {
      options.seconds = 60;
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(argv[++i], &end, 10);
      // Refuses text without digits, trailing characters and values out of range; "-5" wraps to a
      // huge number and fails the upper limit. At most 3600 s keeps the later product, 3600000 ms,
      // well within a DWORD.
      if (end == argv[i] || *end != '\0' || value == 0 || value > 3600) {
        std::fprintf(stderr, "bench_idle_wakeups: --seconds wants 1 to 3600, got '%s'\n", argv[i]);
        return false;
      }
      options.seconds = static_cast<DWORD>(value);
    } else if (arg == "--wait" && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind == "messages") {
        options.wait = IdleWait::Messages;
      } else if (kind == "events") {
        options.wait = IdleWait::Events;
      } else {
        std::fprintf(stderr, "bench_idle_wakeups: --wait wants messages or events, got '%s'\n", kind.c_str());
        return false;
      }
    } else {
      std::fprintf(stderr, "bench_idle_wakeups: unknown argument '%s' (see --help)\n", arg.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, options)) return 2;

  // Both events are manual-reset and start unsignalled, so a signal set before the other side
  // waits is not lost.
  Run run{options.wait, CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr), {}};
  DWORD thread_id = 0;
  HANDLE thread = CreateThread(nullptr, 0, IdleThread, &run, 0, &thread_id);
  if (run.stop == nullptr || run.ready == nullptr || thread == nullptr) {
    std::fprintf(stderr, "bench_idle_wakeups: cannot start the idle thread (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  // Posting needs the thread's queue, which exists once it is ready.
  const HANDLE started[] = {run.ready, thread};
  // Waiting on the thread as well keeps main from hanging if the thread ends before it is ready.
  if (WaitForMultipleObjects(2, started, FALSE, INFINITE) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "bench_idle_wakeups: the idle thread could not start its timer\n");
    return 1;
  }
  Sleep(options.seconds * 1000);
  if (options.wait == IdleWait::Messages) {
    if (!PostThreadMessageA(thread_id, WM_QUIT, 0, 0)) {
      std::fprintf(stderr, "bench_idle_wakeups: cannot post to the idle thread (error %lu)\n",
                   static_cast<unsigned long>(GetLastError()));
      return 1;
    }
  } else {
    SetEvent(run.stop);
  }
  // The figures are complete, and run may go away, only once the thread has ended.
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  CloseHandle(run.stop);
  CloseHandle(run.ready);
  if (code != 0) {
    std::fprintf(stderr, "bench_idle_wakeups: the idle thread could not start its timer\n");
    return 1;
  }

  const double seconds = options.seconds;
  std::printf("wait: %s\n", options.wait == IdleWait::Messages ? "MsgWaitForMultipleObjects + 1000 ms thread timer"
                                                                : "WaitForSingleObject with 1000 ms time-out");
  std::printf("wake-ups: %lu in %.0f s = %.3f per second\n", static_cast<unsigned long>(run.figures.wakeups), seconds,
              run.figures.wakeups / seconds);
  if (options.wait == IdleWait::Messages) {
    std::printf("WM_TIMER messages: %lu\n", static_cast<unsigned long>(run.figures.timer_messages));
  }
  // Scales to a minute: 250 us over 5 s is 0.25 ms, times 60 / 5, or 3 ms per idle minute.
  std::printf("idle thread CPU: %.3f ms in %.0f s = %.3f ms per idle minute\n", run.figures.cpu_us / 1000.0, seconds,
              run.figures.cpu_us / 1000.0 * 60.0 / seconds);
  return 0;
}

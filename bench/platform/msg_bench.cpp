// Latency of a posted thread message to another thread's MsgWaitForMultipleObjects loop.
#include <winplat/base.h>
#include <winplat/msg.h>
#include <winplat/sync.h>

#include <benchmark/benchmark.h>

namespace {

inline constexpr UINT kPing = WM_USER + 1;

struct Loop {
  HANDLE ready;
  HANDLE ack;
};

// The worker's loop: take every waiting message, then wait for more.
DWORD MessageLoop(LPVOID parameter) {
  auto& loop = *static_cast<Loop*>(parameter);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(loop.ready);
  for (;;) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      if (msg.message == kPing) SetEvent(loop.ack);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  }
}

// One iteration: PostThreadMessageA to the blocked loop, which wakes, takes
// the message and sets an event the poster waits for.
void BM_PostedMessageRoundTrip(benchmark::State& state) {
  Loop loop{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MessageLoop, &loop, 0, &id);
  WaitForSingleObject(loop.ready, INFINITE);
  for (auto _ : state) {
    if (!PostThreadMessageA(id, kPing, 0, 0)) {
      state.SkipWithError("PostThreadMessageA failed");
      break;
    }
    WaitForSingleObject(loop.ack, INFINITE);
  }
  PostThreadMessageA(id, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE h : {thread, loop.ready, loop.ack}) CloseHandle(h);
}
BENCHMARK(BM_PostedMessageRoundTrip)->UseRealTime();

// Posting alone, to a loop that drains in bursts. A queue holds at most
// 10000 messages and refuses more, so every few thousand posts the poster
// waits, untimed, until the loop has caught up.
void BM_PostThreadMessage(benchmark::State& state) {
  constexpr int kBurst = 4000;
  Loop loop{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MessageLoop, &loop, 0, &id);
  WaitForSingleObject(loop.ready, INFINITE);
  int posted = 0;
  for (auto _ : state) {
    if (!PostThreadMessageA(id, WM_USER + 2, 0, 0)) {
      state.SkipWithError("PostThreadMessageA failed");
      break;
    }
    if (++posted == kBurst) {
      state.PauseTiming();
      PostThreadMessageA(id, kPing, 0, 0);
      WaitForSingleObject(loop.ack, INFINITE);
      posted = 0;
      state.ResumeTiming();
    }
  }
  PostThreadMessageA(id, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE h : {thread, loop.ready, loop.ack}) CloseHandle(h);
}
BENCHMARK(BM_PostThreadMessage);

}  // namespace

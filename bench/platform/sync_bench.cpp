// Costs of the kernel waits: uncontended waits and locks, hand-over latency, virtual-clock steps.
#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <benchmark/benchmark.h>

namespace {

void BM_WaitOnSignalledEvent(benchmark::State& state) {
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
  CloseHandle(event);
}
BENCHMARK(BM_WaitOnSignalledEvent);

void BM_CriticalSectionUncontended(benchmark::State& state) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  for (auto _ : state) {
    EnterCriticalSection(&section);
    LeaveCriticalSection(&section);
  }
  DeleteCriticalSection(&section);
}
BENCHMARK(BM_CriticalSectionUncontended);

struct PingPong {
  HANDLE ping;
  HANDLE pong;
  HANDLE stop;
};

DWORD Echo(LPVOID parameter) {
  auto& p = *static_cast<PingPong*>(parameter);
  const HANDLE handles[] = {p.stop, p.ping};
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(p.pong);
  return 0;
}

// One iteration: SetEvent to a thread blocked in a wait, which wakes and
// sets an event back. Half of it is the one-way wake latency.
void BM_EventRoundTrip(benchmark::State& state) {
  PingPong p{CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr),
             CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, Echo, &p, 0, nullptr);
  for (auto _ : state) {
    SetEvent(p.ping);
    WaitForSingleObject(p.pong, INFINITE);
  }
  SetEvent(p.stop);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE h : {thread, p.ping, p.pong, p.stop}) CloseHandle(h);
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

// What one virtual-clock jump costs: a member sleeping 1000 ms at a time
// while another member is parked, so each step goes through the bubble's
// all-blocked check.
void BM_VirtualSecondStep(benchmark::State& state) {
  const auto steps = state.range(0);
  for (auto _ : state) {
    winplat::VirtualClock bubble;
    bubble.Run([&] {
      HANDLE parked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      HANDLE other = CreateThread(
          nullptr, 0, [](LPVOID event) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); },
          parked, 0, nullptr);
      for (int64_t i = 0; i < steps; ++i) Sleep(1000);
      SetEvent(parked);
      WaitForSingleObject(other, INFINITE);
      CloseHandle(other);
      CloseHandle(parked);
    });
  }
  state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_VirtualSecondStep)->Arg(90)->Arg(3600)->UseRealTime();

}  // namespace

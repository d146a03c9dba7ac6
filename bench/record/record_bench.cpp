// What each delivered message costs rxmon and the gateway: its JSON record, the repeat check and the filters.
#include <message_filter.h>
#include <message_record.h>
#include <repeat_detector.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string Text(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

msgrecord::DeliveredMessage Message(const std::string& text) {
  msgrecord::DeliveredMessage m;
  m.text = text;
  m.info = tagWIRELESS_MESSINFO{28, static_cast<DWORD>(text.size()), WIRELESS_KIND_ALPHANUMERIC, 0x1234, 7, 0, 0};
  m.received = msgrecord::ReceiveTime{1798761545123, 3600};
  m.sequence = 1;
  m.network_time = msgrecord::NetworkTime{2027, 1, 1, 12, 0, 7, 500};
  return m;
}

// A record for a message of range(0) characters.
void BM_MessageRecordJson(benchmark::State& state) {
  const std::string text = Text(static_cast<std::size_t>(state.range(0)));
  msgrecord::DeliveredMessage m = Message(text);
  for (auto _ : state) {
    ++m.sequence;
    benchmark::DoNotOptimize(msgrecord::MessageRecordJson(m));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageRecordJson)->Arg(0)->Arg(40)->Arg(240);

// The repeat check with range(0) different pages in the window, the detector full.
void BM_RepeatCheck(benchmark::State& state) {
  const auto pages = static_cast<DWORD>(state.range(0));
  msgrecord::RepeatDetector detector(60000);
  const std::string text = Text(40);
  DWORD now = 0;
  DWORD page = 0;
  for (auto _ : state) {
    const tagWIRELESS_MESSINFO info{28, 40, 2, page, 0, 0, 0};
    benchmark::DoNotOptimize(detector.Check(info, text, now));
    page = (page + 1) % pages;
    now += 1;
  }
  state.counters["remembered"] = static_cast<double>(detector.Remembered());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepeatCheck)->Arg(16)->Arg(100000);

// A filter of two sources, a kind and a pattern, on a message that passes the first three.
void BM_FilterAccepts(benchmark::State& state) {
  msgrecord::MessageFilter filter;
  filter.Add("--source", "0x1234");
  filter.Add("--source", "0x5678");
  filter.Add("--kind", "alphanumeric");
  filter.Add("--match", "FIRE|SMOKE");
  const std::string text = Text(40);
  const tagWIRELESS_MESSINFO info{28, 40, 2, 0x1234, 0, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(filter.Accepts(info, text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterAccepts);

}  // namespace

BENCHMARK_MAIN();

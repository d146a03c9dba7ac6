// Packets per second of the paging stack alone on one core, over a realistic mixed stream.
#include <benchmark/benchmark.h>
#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <flexgen/traffic.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Two hours of mixed traffic from 16 sources: addresses, vectors, alphanumeric and numeric
// messages, fragments over frames, group calls, short messages, binary, status packets, damage.
const std::vector<std::uint32_t>& Traffic() {
  static const std::vector<std::uint32_t> words = [] {
    flexgen::TrafficOptions options;
    options.frames = 3840;
    options.sources = 16;
    options.seed = 11;
    std::vector<std::uint32_t> out;
    flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) {
      out.insert(out.end(), frame.begin(), frame.end());
    });
    return out;
  }();
  return words;
}

struct Client {
  DWORD session = CVFS_INVALID_SESSION;
  std::int64_t messages = 0;
  std::int64_t characters = 0;
  BYTE text[65536];
};

// What a real client does: attributes, characters, delete.
DWORD ReadAndDelete(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  auto* c = reinterpret_cast<Client*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  BYTE attr[14];
  CVFSGetMsgAttrib(c->session, handle, attr, 0);
  const DWORD chars = attr[2] | (attr[3] << 8);
  CVFSGetMsg(c->session, handle, c->text, chars, nullptr);
  CVFSDeleteMsg(c->session, handle);
  ++c->messages;
  c->characters += chars;
  return 0;
}

void BM_ProcessPacketMixedTraffic(benchmark::State& state) {
  const std::vector<std::uint32_t>& words = Traffic();
  auto client = std::make_unique<Client>();
  if (!CVFSStartup(&client->session, &ReadAndDelete, reinterpret_cast<DWORD_PTR>(client.get()))) {
    state.SkipWithError("CVFSStartup failed");
    return;
  }
  for (auto _ : state) {
    for (std::uint32_t w : words) {
      BYTE packet[4];
      std::memcpy(packet, &w, 4);  // little-endian host: the packet word's byte order
      CVFSProcessPacket(client->session, packet);
    }
  }
  CVFSShutdown(client->session);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
  state.counters["msgs_per_iter"] = static_cast<double>(client->messages) / static_cast<double>(state.iterations());
  state.counters["words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_ProcessPacketMixedTraffic)->Unit(benchmark::kMillisecond);

// The cheapest path: status packets that change nothing.
void BM_ProcessPacketIdleStatus(benchmark::State& state) {
  DWORD session = 0;
  CVFSStartup(&session, nullptr, 0);
  const std::uint32_t w = 0x7F000002;
  for (auto _ : state) {
    BYTE packet[4];
    std::memcpy(packet, &w, 4);
    benchmark::DoNotOptimize(CVFSProcessPacket(session, packet));
  }
  CVFSShutdown(session);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessPacketIdleStatus);

}  // namespace

BENCHMARK_MAIN();

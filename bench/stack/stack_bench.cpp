// Packets per second of the paging stack alone on one core: per stage and in total, over a realistic mixed stream.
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

// The same stream without its vector and message words (identifiers 2 to 0x57): what is left
// is intake alone (dispatch, addresses, status, block information, part identification, frame
// ends with their flushes), with no message assembled from words.
const std::vector<std::uint32_t>& IntakeTraffic() {
  static const std::vector<std::uint32_t> words = [] {
    std::vector<std::uint32_t> out;
    for (std::uint32_t w : Traffic()) {
      const std::uint32_t id = w >> 24;
      if (id < 0x02 || id > 0x57) out.push_back(w);
    }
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

// A client that reads nothing: each message is deleted as soon as it is ready, so that the
// store never fills and no retrieval is timed.
DWORD DeleteOnly(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  auto* c = reinterpret_cast<Client*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
  CVFSDeleteMsg(c->session, reinterpret_cast<const BYTE*>(value));
  ++c->messages;
  return 0;
}

void FeedSingle(const Client& client, const std::vector<std::uint32_t>& words) {
  for (std::uint32_t w : words) {
    BYTE packet[4];
    std::memcpy(packet, &w, 4);  // little-endian host: the packet word's byte order
    CVFSProcessPacket(client.session, packet);
  }
}

// Batches of this many packets, as a reader of a packet log would hand them over.
constexpr std::size_t kBatchPackets = 4096;

// Every batch is refreshed from the stream first: the stack changes the bytes it is given.
void FeedBatches(const Client& client, const std::vector<std::uint32_t>& words, std::vector<BYTE>& scratch) {
  for (std::size_t at = 0; at < words.size(); at += kBatchPackets) {
    const std::size_t n = words.size() - at < kBatchPackets ? words.size() - at : kBatchPackets;
    std::memcpy(scratch.data(), &words[at], 4 * n);
    PacketBatch batch{scratch.data(), static_cast<DWORD>(n), nullptr, 0, 0};
    CVFSProcessPackets(client.session, &batch);
  }
}

enum class Entry { Single, Batch };

void RunStream(benchmark::State& state, const std::vector<std::uint32_t>& words, StackCallback callback, Entry entry) {
  auto client = std::make_unique<Client>();
  if (!CVFSStartup(&client->session, callback, reinterpret_cast<DWORD_PTR>(client.get()))) {
    state.SkipWithError("CVFSStartup failed");
    return;
  }
  std::vector<BYTE> scratch(4 * kBatchPackets);
  for (auto _ : state) {
    if (entry == Entry::Single) {
      FeedSingle(*client, words);
    } else {
      FeedBatches(*client, words, scratch);
    }
  }
  CVFSShutdown(client->session);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
  state.counters["msgs_per_iter"] = static_cast<double>(client->messages) / static_cast<double>(state.iterations());
  state.counters["words"] = static_cast<double>(words.size());
}

// Intake only: the stream without vector and message words.
void BM_StackIntake(benchmark::State& state) { RunStream(state, IntakeTraffic(), &DeleteOnly, Entry::Single); }
BENCHMARK(BM_StackIntake)->Unit(benchmark::kMillisecond);
void BM_StackIntakeBatch(benchmark::State& state) { RunStream(state, IntakeTraffic(), &DeleteOnly, Entry::Batch); }
BENCHMARK(BM_StackIntakeBatch)->Unit(benchmark::kMillisecond);

// Intake and assembly: the whole stream, each message deleted unread.
void BM_StackAssembly(benchmark::State& state) { RunStream(state, Traffic(), &DeleteOnly, Entry::Single); }
BENCHMARK(BM_StackAssembly)->Unit(benchmark::kMillisecond);
void BM_StackAssemblyBatch(benchmark::State& state) { RunStream(state, Traffic(), &DeleteOnly, Entry::Batch); }
BENCHMARK(BM_StackAssemblyBatch)->Unit(benchmark::kMillisecond);

// In total: the whole stream, each message's attributes and characters read, then deleted.
void BM_StackTotal(benchmark::State& state) { RunStream(state, Traffic(), &ReadAndDelete, Entry::Single); }
BENCHMARK(BM_StackTotal)->Unit(benchmark::kMillisecond);
void BM_StackTotalBatch(benchmark::State& state) { RunStream(state, Traffic(), &ReadAndDelete, Entry::Batch); }
BENCHMARK(BM_StackTotalBatch)->Unit(benchmark::kMillisecond);

// Retrieval alone: the first stored messages of the stream with characters, kept, then read
// again and again (attributes and characters). Items are characters.
struct Keeper {
  DWORD session = CVFS_INVALID_SESSION;
  std::vector<BYTE> kept;
};

constexpr std::size_t kKeptMessages = 24;

DWORD KeepSome(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  auto* k = reinterpret_cast<Keeper*>(user);
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  BYTE attr[14];
  const bool has_text = CVFSGetMsgAttrib(k->session, handle, attr, 0) && (attr[2] | attr[3]) != 0;
  if (has_text && k->kept.size() < kKeptMessages) {
    k->kept.push_back(*handle);
  } else {
    CVFSDeleteMsg(k->session, handle);
  }
  return 0;
}

void BM_StackRetrieval(benchmark::State& state) {
  auto keeper = std::make_unique<Keeper>();
  if (!CVFSStartup(&keeper->session, &KeepSome, reinterpret_cast<DWORD_PTR>(keeper.get()))) {
    state.SkipWithError("CVFSStartup failed");
    return;
  }
  for (std::uint32_t w : Traffic()) {
    if (keeper->kept.size() >= kKeptMessages) break;
    BYTE packet[4];
    std::memcpy(packet, &w, 4);
    if (!CVFSProcessPacket(keeper->session, packet) && GetLastError() == CVFS_ERR_BUILD_SPACE) keeper->kept.clear();
  }
  std::vector<DWORD> lengths;
  for (BYTE id : keeper->kept) {
    BYTE attr[14];
    if (!CVFSGetMsgAttrib(keeper->session, &id, attr, 0)) {
      state.SkipWithError("a kept message is gone");
      CVFSShutdown(keeper->session);
      return;
    }
    lengths.push_back(attr[2] | (attr[3] << 8));
  }
  auto text = std::make_unique<BYTE[]>(65536);
  std::int64_t characters = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < keeper->kept.size(); ++i) {
      BYTE attr[14];
      CVFSGetMsgAttrib(keeper->session, &keeper->kept[i], attr, 0);
      CVFSGetMsg(keeper->session, &keeper->kept[i], text.get(), lengths[i], nullptr);
      characters += lengths[i];
    }
    benchmark::DoNotOptimize(text.get());
  }
  CVFSShutdown(keeper->session);
  state.SetItemsProcessed(characters);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * keeper->kept.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StackRetrieval);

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

// The batch entry against CVFSProcessPacket packet by packet: events, messages, per-packet results, packet bytes.
#include <gtest/gtest.h>
#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <flexgen/traffic.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// What a client chooses to do with finished messages.
struct Behaviour {
  bool keep = false;         // never delete: the store fills and the decoder is rebuilt
  unsigned throw_every = 0;  // the callback throws on every n-th MessageReady (0: never)
};

// Everything a client can observe of a run.
struct Observed {
  std::vector<std::string> events;  // per event: packet index, kind, value (the identifier for MessageReady), text
  std::vector<DWORD> results;       // per packet: 0 or the last error
  std::vector<BYTE> bytes;          // the packets as the stack left them
  DWORD last_error = 0;
};

struct Recorder {
  DWORD session = CVFS_INVALID_SESSION;
  Behaviour behaviour;
  Observed* out = nullptr;
  const PacketBatch* batch = nullptr;  // set while a batch runs
  std::size_t batch_start = 0;         // index of the batch's first packet in the whole stream
  std::size_t single_index = 0;        // index of the packet that CVFSProcessPacket is given
  unsigned ready = 0;

  std::size_t PacketIndex() const { return batch != nullptr ? batch_start + batch->current : single_index; }

  static DWORD Callback(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
    auto& r = *reinterpret_cast<Recorder*>(user);
    std::string e = std::to_string(r.PacketIndex()) + " " + std::to_string(kind) + " ";
    if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) {
      r.out->events.push_back(e + std::to_string(value));
      return 0;
    }
    const BYTE* handle = reinterpret_cast<const BYTE*>(value);
    e += std::to_string(*handle);
    std::array<BYTE, CVFS_ATTRIBUTE_BYTES> attr{};
    const BOOL got = CVFSGetMsgAttrib(r.session, handle, attr.data(), 0);
    e += " a" + std::to_string(got) + ":" + std::string(attr.begin(), attr.end());
    const unsigned chars = attr[2] | (attr[3] << 8);
    std::vector<BYTE> text(chars + 1, 0xEE);
    MessageReadInfo info{};
    const BOOL read = CVFSGetMsg(r.session, handle, text.data(), chars, &info);
    e += " m" + std::to_string(read) + "/" + std::to_string(read ? 0 : GetLastError()) + "/" +
         std::to_string(info.fragment_starts) + ":" + std::string(text.begin(), text.end());
    if (!r.behaviour.keep) e += " d" + std::to_string(CVFSDeleteMsg(r.session, handle));
    r.out->events.push_back(e);
    ++r.ready;
    if (r.behaviour.throw_every != 0 && r.ready % r.behaviour.throw_every == 0) throw 7;
    return 0;
  }
};

std::vector<BYTE> AsBytes(const std::vector<std::uint32_t>& words) {
  std::vector<BYTE> bytes(words.size() * 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<BYTE>(words[i] >> (8 * b));
  }
  return bytes;
}

Observed RunSingle(const std::vector<std::uint32_t>& words, Behaviour behaviour) {
  Observed out;
  out.bytes = AsBytes(words);
  Recorder r;
  r.behaviour = behaviour;
  r.out = &out;
  EXPECT_TRUE(CVFSStartup(&r.session, &Recorder::Callback, reinterpret_cast<DWORD_PTR>(&r)));
  for (std::size_t i = 0; i < words.size(); ++i) {
    r.single_index = i;
    const BOOL ok = CVFSProcessPacket(r.session, &out.bytes[4 * i]);
    const DWORD error = GetLastError();
    EXPECT_EQ(ok != 0, error == 0) << "packet " << i;
    out.results.push_back(error);
    if (error != 0) out.last_error = error;
  }
  EXPECT_TRUE(CVFSShutdown(r.session));
  return out;
}

// Batches of the sizes given in turn (0 stands for all that is left).
Observed RunBatches(const std::vector<std::uint32_t>& words, Behaviour behaviour, const std::vector<std::size_t>& sizes) {
  Observed out;
  out.bytes = AsBytes(words);
  out.results.assign(words.size(), 0xBADC0DE);
  Recorder r;
  r.behaviour = behaviour;
  r.out = &out;
  EXPECT_TRUE(CVFSStartup(&r.session, &Recorder::Callback, reinterpret_cast<DWORD_PTR>(&r)));
  std::size_t at = 0;
  for (std::size_t k = 0; at < words.size(); ++k) {
    const std::size_t want = sizes[k % sizes.size()];
    const std::size_t n = want == 0 ? words.size() - at : std::min(want, words.size() - at);
    PacketBatch batch{&out.bytes[4 * at], static_cast<DWORD>(n), &out.results[at], 0xFFFFFFFF, 0xFFFFFFFF};
    r.batch = &batch;
    r.batch_start = at;
    const BOOL ok = CVFSProcessPackets(r.session, &batch);
    const DWORD error = GetLastError();
    r.batch = nullptr;
    const auto failed = static_cast<DWORD>(
        std::count_if(out.results.begin() + static_cast<std::ptrdiff_t>(at),
                      out.results.begin() + static_cast<std::ptrdiff_t>(at + n), [](DWORD c) { return c != 0; }));
    EXPECT_EQ(batch.failed, failed) << "batch at " << at;
    EXPECT_EQ(ok != 0, failed == 0) << "batch at " << at;
    if (failed != 0) {
      const auto last = std::find_if(std::make_reverse_iterator(out.results.begin() + static_cast<std::ptrdiff_t>(at + n)),
                                     std::make_reverse_iterator(out.results.begin() + static_cast<std::ptrdiff_t>(at)),
                                     [](DWORD c) { return c != 0; });
      EXPECT_EQ(error, *last) << "batch at " << at;
      out.last_error = error;
    } else {
      EXPECT_EQ(error, 0u) << "batch at " << at;
    }
    at += n;
  }
  EXPECT_TRUE(CVFSShutdown(r.session));
  return out;
}

void ExpectSame(const Observed& single, const Observed& batch, const std::string& what) {
  EXPECT_EQ(single.results, batch.results) << what;
  EXPECT_EQ(single.bytes, batch.bytes) << what;
  EXPECT_EQ(single.last_error, batch.last_error) << what;
  ASSERT_EQ(single.events.size(), batch.events.size()) << what;
  for (std::size_t i = 0; i < single.events.size(); ++i) {
    ASSERT_EQ(single.events[i], batch.events[i]) << what << ", event " << i;
  }
}

std::vector<std::uint32_t> Traffic(std::uint64_t seed, std::uint64_t frames) {
  flexgen::TrafficOptions options;
  options.frames = frames;
  options.sources = 16;
  options.seed = seed;
  options.damage_per_mille = 20;
  std::vector<std::uint32_t> out;
  flexgen::GenerateTraffic(options, [&](std::span<const std::uint32_t> frame) { out.insert(out.end(), frame.begin(), frame.end()); });
  return out;
}

// Raw packets: mostly identifiers the stack handles, some illegal, every field random.
std::vector<std::uint32_t> RandomPackets(std::uint32_t seed, std::size_t count) {
  std::mt19937 random(seed);
  static constexpr std::uint32_t kIds[] = {0x00, 0x01, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x10, 0x20,
                                           0x57, 0x7F, 0x7F, 0xFF, 0x80, 0xFE, 0x60};
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t id = (random() % 3 == 0) ? kIds[random() % std::size(kIds)] : 0x02 + random() % 8;
    out.push_back(id << 24 | (random() & 0xFFFFFF));
  }
  return out;
}

// The stack's fuzz corpus: its inputs as raw packets, their identifiers as they are.
std::vector<std::vector<std::uint32_t>> CorpusStreams() {
  std::vector<std::vector<std::uint32_t>> streams;
  for (const auto& entry : std::filesystem::directory_iterator(PAGESTACK_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> words;
    for (std::size_t off = 1; off + 4 <= data.size(); off += 4) {
      std::uint32_t w = 0;
      std::memcpy(&w, &data[off], 4);
      words.push_back(w);
    }
    streams.push_back(std::move(words));
  }
  return streams;
}

const std::vector<std::vector<std::size_t>> kBatchSizes = {{0}, {1}, {7, 1, 256}, {4096}, {3, 0}};
const Behaviour kBehaviours[] = {{false, 0}, {true, 0}, {false, 29}};

TEST(StackBatch, SameAsOnePacketAtATimeOnTrafficCorpusAndRandomStreams) {
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> streams;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) streams.emplace_back("traffic " + std::to_string(seed), Traffic(seed, 120));
  int corpus = 0;
  for (auto& words : CorpusStreams()) streams.emplace_back("corpus " + std::to_string(corpus++), std::move(words));
  ASSERT_GE(corpus, 5);
  for (std::uint32_t seed = 1; seed <= 6; ++seed) streams.emplace_back("random " + std::to_string(seed), RandomPackets(seed, 3000));

  int faults = 0;
  int illegal = 0;
  for (const auto& [name, words] : streams) {
    for (const Behaviour& behaviour : kBehaviours) {
      const Observed single = RunSingle(words, behaviour);
      faults += static_cast<int>(std::count_if(single.results.begin(), single.results.end(), [](DWORD c) {
        return c == CVFS_ERR_BUILD_SPACE || c == CVFS_ERR_CALLBACK_EXCEPTION;
      }));
      illegal += static_cast<int>(std::count(single.results.begin(), single.results.end(), CVFS_ERR_ILLEGAL_PACKET));
      for (const auto& sizes : kBatchSizes) {
        const std::string what = name + " keep=" + std::to_string(behaviour.keep) + " throw=" +
                                 std::to_string(behaviour.throw_every) + " first batch " + std::to_string(sizes[0]);
        ExpectSame(single, RunBatches(words, behaviour, sizes), what);
        if (HasFatalFailure()) return;
      }
    }
  }
  // The streams reach the paths that matter: rebuilds after faults and refused packets.
  EXPECT_GT(faults, 10);
  EXPECT_GT(illegal, 100);
}

TEST(StackBatch, EdgeCasesOfTheCall) {
  DWORD session = CVFS_INVALID_SESSION;
  ASSERT_TRUE(CVFSStartup(&session, nullptr, 0));

  SetLastError(1);
  EXPECT_FALSE(CVFSProcessPackets(session, nullptr));
  EXPECT_EQ(GetLastError(), CVFS_ERR_ILLEGAL_PACKET);

  struct Case {
    const char* what;
    DWORD session;
    bool null_packets;
    DWORD count;
    BOOL ok;
    DWORD last_error;
    DWORD failed;
    DWORD each;  // every packet's result
  };
  const Case cases[] = {
      {"empty batch", session, false, 0, TRUE, 0, 0, 0},
      {"wrong session, empty", session + 1, false, 0, FALSE, CVFS_ERR_SESSION, 0, 0},
      {"wrong session", session + 1, false, 3, FALSE, CVFS_ERR_SESSION, 3, CVFS_ERR_SESSION},
      {"null packets", session, true, 2, FALSE, CVFS_ERR_ILLEGAL_PACKET, 2, CVFS_ERR_ILLEGAL_PACKET},
      {"status packets", session, false, 3, TRUE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> packets = AsBytes(std::vector<std::uint32_t>(c.count, 0x7F000002u));
    std::vector<DWORD> results(c.count, 0xBADC0DE);
    PacketBatch batch{c.null_packets ? nullptr : packets.data(), c.count, results.data(), 0, 0xFFFFFFFF};
    SetLastError(1);
    EXPECT_EQ(CVFSProcessPackets(c.session, &batch), c.ok) << c.what;
    EXPECT_EQ(GetLastError(), c.last_error) << c.what;
    EXPECT_EQ(batch.failed, c.failed) << c.what;
    for (DWORD r : results) EXPECT_EQ(r, c.each) << c.what;
  }

  // Results may be left out; the last failure is still the last error.
  std::vector<BYTE> mixed = AsBytes({0x80000000u, 0x7F000002u, 0xFE000000u, 0x7F000002u});
  PacketBatch batch{mixed.data(), 4, nullptr, 0, 0};
  EXPECT_FALSE(CVFSProcessPackets(session, &batch));
  EXPECT_EQ(GetLastError(), CVFS_ERR_ILLEGAL_PACKET);
  EXPECT_EQ(batch.failed, 2u);
  EXPECT_EQ(batch.current, 3u);
  EXPECT_TRUE(CVFSShutdown(session));
}

// A batch from inside the callback is refused packet by packet, as a nested CVFSProcessPacket is.
TEST(StackBatch, RefusedFromInsideTheCallback) {
  struct Nested {
    DWORD session = CVFS_INVALID_SESSION;
    BOOL ok = TRUE;
    DWORD error = 0;
    DWORD result = 0;
    int calls = 0;
  } nested;
  auto callback = [](DWORD_PTR user, DWORD kind, DWORD_PTR, DWORD) -> DWORD {
    auto& n = *reinterpret_cast<Nested*>(user);
    if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
    BYTE packet[4] = {0x02, 0x00, 0x00, 0x7F};
    PacketBatch batch{packet, 1, &n.result, 0, 0};
    n.ok = CVFSProcessPackets(n.session, &batch);
    n.error = GetLastError();
    ++n.calls;
    return 0;
  };
  ASSERT_TRUE(CVFSStartup(&nested.session, callback, reinterpret_cast<DWORD_PTR>(&nested)));
  BYTE address_only[4] = {0x80, 0x05, 0x00, 0x01};
  PacketBatch outer{address_only, 1, nullptr, 0, 0};
  EXPECT_TRUE(CVFSProcessPackets(nested.session, &outer));
  EXPECT_EQ(nested.calls, 1);
  EXPECT_FALSE(nested.ok);
  EXPECT_EQ(nested.error, CVFS_ERR_STACK_EXCEPTION);
  EXPECT_EQ(nested.result, CVFS_ERR_STACK_EXCEPTION);
  EXPECT_TRUE(CVFSShutdown(nested.session));
}

}  // namespace

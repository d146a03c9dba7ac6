// Fuzz target: arbitrary packet streams through the paging stack, with the message functions called back.
#include <pagestack/pagestack.h>
#include <winplat/base.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "decoder.h"
#include "exports.h"

namespace {

// Input: one mode byte, then packets of four bytes (little-endian words). The
// identifier byte is folded so that most packets are ones the stack handles
// (addresses, words, status, part identification); some stay raw, illegal
// identifiers included.
std::uint8_t FoldIdentifier(std::uint8_t b) {
  if (b < 0x58) return b;
  if (b < 0x70) return 0x01;
  if (b < 0x78) return 0x7F;
  if (b < 0x7C) return 0xFF;
  return b;
}

struct Client {
  DWORD session = CVFS_INVALID_SESSION;
  std::uint8_t mode = 0;
  std::uint8_t noise = 0;  // varies the callback's choices from packet to packet
  std::vector<BYTE> kept;
};

void Fail(const char* what) {
  std::fprintf(stderr, "stack_packets: %s\n", what);
  std::abort();
}

void ReadMessage(Client& c, const BYTE* handle) {
  BYTE attr[CVFS_ATTRIBUTE_BYTES];
  if (!CVFSGetMsgAttrib(c.session, handle, attr, 0)) return;
  const unsigned chars = attr[2] | (attr[3] << 8);
  // Exactly sized heap buffers, so that a write past the end is caught.
  auto text = std::make_unique<BYTE[]>(chars == 0 ? 1 : chars);
  MessageReadInfo info{};
  const BOOL ok = CVFSGetMsg(c.session, handle, text.get(), chars, &info);
  const DWORD error = ok ? 0 : GetLastError();
  if (!ok && error != CVFS_ERR_SIGNATURE && error != CVFS_ERR_BUILD_FATAL) Fail("unexpected CVFSGetMsg error");
  if (chars > 1 && (c.noise & 1) != 0) {
    // A short buffer is reported as such, unless the stored words end first.
    const unsigned shorter = chars / 2;
    auto part = std::make_unique<BYTE[]>(shorter);
    if (CVFSGetMsg(c.session, handle, part.get(), shorter, nullptr) ||
        (GetLastError() != CVFS_ERR_BUFFER && GetLastError() != CVFS_ERR_BUILD_FATAL)) {
      Fail("short buffer not reported");
    }
  }
}

DWORD Callback(DWORD_PTR user, DWORD kind, DWORD_PTR value, DWORD) {
  Client& c = *reinterpret_cast<Client*>(user);
  ++c.noise;
  if (static_cast<StackEventKind>(kind) != StackEventKind::MessageReady) return 0;
  const BYTE* handle = reinterpret_cast<const BYTE*>(value);
  if ((c.mode & 3) != 3) ReadMessage(c, handle);
  if ((c.mode & 1) == 0 || (c.noise & 6) == 0) {
    CVFSDeleteMsg(c.session, handle);
  } else {
    c.kept.push_back(*handle);
  }
  if ((c.mode & 4) != 0 && c.noise % 61 == 0) throw 1;  // a client whose callback fails now and then
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Client c;
  c.mode = data[0];
  if (!CVFSStartup(&c.session, &Callback, reinterpret_cast<DWORD_PTR>(&c))) Fail("startup failed");
  for (std::size_t off = 1; off + 4 <= size; off += 4) {
    BYTE packet[4] = {data[off], data[off + 1], data[off + 2], FoldIdentifier(data[off + 3])};
    if (!CVFSProcessPacket(c.session, packet)) {
      const DWORD e = GetLastError();
      if (e != CVFS_ERR_ILLEGAL_PACKET && e != CVFS_ERR_BUILD_SPACE && e != CVFS_ERR_CALLBACK_EXCEPTION) {
        Fail("unexpected CVFSProcessPacket error");
      }
    }
    // Messages kept from earlier callbacks are read and deleted later, by their stored identifier.
    if ((c.mode & 8) != 0 && !c.kept.empty() && (data[off] & 7) == 0) {
      const BYTE id = c.kept.back();
      c.kept.pop_back();
      ReadMessage(c, &id);
      CVFSDeleteMsg(c.session, &id);
    }
  }
  // Once per input: run after every packet, the check took most of the fuzzer's time.
  if (const char* why = pagestack::CurrentDecoder()->Check()) Fail(why);
  if (!CVFSShutdown(c.session)) Fail("shutdown failed");
  return 0;
}

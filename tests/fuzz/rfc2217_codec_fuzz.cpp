// Fuzz target: the RFC 2217 client's codec both ways: any server stream decoded, and what it encodes decoded back.
#include "comm/rfc2217_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

namespace r = winplat::rfc2217;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "rfc2217_codec: %s\n", what);
  std::abort();
}

bool Same(const r::Received& a, const r::Received& b) {
  return a.data == b.data && a.reply == b.reply && a.have_modemstate == b.have_modemstate &&
         a.modemstate == b.modemstate && a.linestate == b.linestate && a.control_answers == b.control_answers;
}

}  // namespace

// Input: one byte that picks where the stream is split, then the server's stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 5;
  const std::span<const BYTE> stream(data + 1, size - 1);

  // Decoding: the meaning does not depend on where the stream was split.
  r::Received whole;
  r::Decoder().Feed(stream, whole);
  r::Decoder split_decoder;
  r::Received split;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    split_decoder.Feed(stream.subspan(at, std::min(piece, stream.size() - at)), split);
  Check(Same(whole, split), "a stream means the same however it is split");
  Check(whole.data.size() <= stream.size(), "no data is made up");

  // Encoding: the payload escaped, and a notification carrying it, decode
  // back to what was sent, with nothing to answer.
  r::Received back;
  r::Decoder decoder;
  decoder.Feed(r::EscapeData(stream), back);
  Check(back.data.size() == stream.size() && std::equal(back.data.begin(), back.data.end(), stream.begin()),
        "escaped data decodes to itself");
  Check(back.reply.empty() && !back.have_modemstate && back.linestate == 0, "escaped data is only data");
  if (!stream.empty()) {
    r::Received state;
    decoder.Feed(r::PortCommand(r::kServerOffset + r::kNotifyModemstate, stream[0]), state);
    Check(state.have_modemstate && state.modemstate == stream[0] && state.data.empty(),
          "a modem state notification decodes to its value");
  }
  return 0;
}

// Fuzz target: bytes from a network client through the RFC 2217 server session.
#include <winplat/comm.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rfc2217_session.h"

namespace {

struct Port : rxemu::PortControl {
  void OnData(std::uint8_t) override {}
  void OnSettings(const winplat::LoopbackLineSettings& s) override {
    // Whatever the client sends, the settings stay ones a line can have.
    if (s.baud_rate < 50 || s.baud_rate > 4000000 || s.data_bits < 5 || s.data_bits > 8 || s.parity > SPACEPARITY ||
        s.stop_bits > TWOSTOPBITS) {
      std::abort();
    }
  }
  void OnLines(DWORD lines) override {
    if (lines & ~DWORD{7}) std::abort();
  }
  void OnPurge(std::uint8_t what) override {
    if (what < 1 || what > 3) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Port port;
  rxemu::Rfc2217Session session(port);
  std::vector<std::uint8_t> out;
  session.Start(out);
  // Split the input in two reads at a point it chooses, to reach states across reads.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  session.Receive({data, cut}, out);
  session.Receive({data + cut, size - cut}, out);
  session.ModemLines(size & 0xF0, out);
  session.LineErrors(CE_FRAME, out);
  return 0;
}

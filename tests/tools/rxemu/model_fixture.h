// A receiver model on a simulated line, with the host-side steps the tests repeat.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/receiver_protocol.h"
#include "receiver_model.h"
#include "sim_line.h"

using namespace recvdev;

namespace rxemu_test {

namespace rp = receiver_protocol;

struct Rig {
  explicit Rig(const rxemu::ReceiverOptions& options = {}) : model(options), line(model) {}
  rxemu::ReceiverModel model;
  SimLine line;
};

inline const winplat::LoopbackLineSettings kLink{CBR_19200, 8, NOPARITY, ONESTOPBIT};
inline const winplat::LoopbackLineSettings kIdent{CBR_1200, 7, NOPARITY, ONESTOPBIT};

// Splits bytes from the receiver into frames the way the host's reader does:
// zero bytes between frames skipped, anything else taken six at a time.
inline std::vector<rp::Frame> SplitFrames(const std::vector<BYTE>& bytes) {
  std::vector<rp::Frame> frames;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == 0) {
      ++i;
      continue;
    }
    if (bytes.size() - i < rp::kFrameSize) break;
    rp::Frame frame;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), rp::kFrameSize, frame.begin());
    frames.push_back(frame);
    i += rp::kFrameSize;
  }
  return frames;
}

// What the host's detection saw.
struct Detection {
  bool dsr_at_35 = false;
  bool dsr_at_200 = false;
  std::string first_read;  // bytes there 200 ms after RTS on
  std::string all;         // after the polling (10 more reads 200 ms apart, stopping on an empty one)
  bool all_at_ident_format = true;
};

// The host's identification sequence, step by step with its waits.
inline Detection RunDetection(SimLine& line) {
  Detection d;
  line.SetDtr(true);
  line.SetRts(false);
  line.RunFor(milliseconds(35));
  d.dsr_at_35 = line.Dsr();
  line.RunFor(milliseconds(165));
  d.dsr_at_200 = line.Dsr();
  line.SetHostSettings(kIdent);
  line.SetDtr(false);
  line.SetRts(false);
  line.RunFor(milliseconds(200));
  line.SetDtr(true);
  line.RunFor(milliseconds(200));
  line.TakeReceived();
  line.SetRts(true);
  line.RunFor(milliseconds(200));
  auto take = [&] {
    std::string text;
    for (const auto& r : line.ReceivedBytes()) {
      text += static_cast<char>(r.value);
      if (!(r.sent_as == kIdent)) d.all_at_ident_format = false;
    }
    line.TakeReceived();
    return text;
  };
  d.first_read = take();
  d.all = d.first_read;
  for (int i = 0; i < 10; ++i) {
    line.RunFor(milliseconds(200));
    const std::string more = take();
    if (more.empty()) break;
    d.all += more;
  }
  line.SetRts(false);
  line.SetDtr(false);
  line.SetHostSettings(kLink);
  return d;
}

// The host sends a command and waits `wait` for the answer; returns the frames that came.
inline std::vector<rp::Frame> Exchange(SimLine& line, const rp::Frame& command,
                                       Duration wait = milliseconds(100)) {
  line.TakeReceived();
  line.HostSend(command);
  line.RunFor(wait);
  return SplitFrames(line.TakeReceived());
}

}  // namespace rxemu_test

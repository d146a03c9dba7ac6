// FrameFormat: what the serial engine knows of the six-byte frames it moves, given to it by the link that defines them.
#pragma once

#include <winplat/types.h>

#include <cstddef>

namespace recvdev {

// The engine reads and writes frames of kFrameBytes; which of them are
// valid, and the two frames it sends on its own (the zero frame when its
// wait loop starts again, the zero frame and the reset frame after a short
// read), are the link's. Read on the worker thread only; no state.
class FrameFormat {
 public:
  static constexpr std::size_t kFrameBytes = 6;

  // `frame`: kFrameBytes without leading zero bytes.
  virtual bool IsValid(const BYTE* frame) const = 0;
  virtual const BYTE* ZeroFrame() const = 0;
  virtual const BYTE* ResetFrame() const = 0;

 protected:
  FrameFormat() = default;
  ~FrameFormat() = default;
  FrameFormat(const FrameFormat&) = default;
  FrameFormat& operator=(const FrameFormat&) = default;
};

}  // namespace recvdev

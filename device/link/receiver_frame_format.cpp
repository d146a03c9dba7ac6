// The receiver's frames as the serial engine sees them, from the wire protocol.
#include "link/receiver_frame_format.h"

#include "link/receiver_protocol.h"

#include <span>

namespace recvdev {

namespace {

// Adapts the receiver protocol to the serial engine's FrameFormat interface through one shared
// constant object.
static_assert(FrameFormat::kFrameBytes == receiver_protocol::kFrameSize);

class ReceiverFrames final : public FrameFormat {
 public:
  bool IsValid(const BYTE* frame) const override {
    return receiver_protocol::IsValidFrame(std::span<const std::uint8_t, receiver_protocol::kFrameSize>(frame, receiver_protocol::kFrameSize));
  }
  const BYTE* ZeroFrame() const override { return receiver_protocol::kZeroFrame.data(); }
  const BYTE* ResetFrame() const override { return m_reset.data(); }

 private:
  // Built once as 01 00 00 00 00 01; ResetFrame returns a pointer into it, valid as long as the
  // object lives.
  receiver_protocol::Frame m_reset = receiver_protocol::BuildFrame(receiver_protocol::CmdResetLink);
};

}  // namespace

const FrameFormat& ReceiverFrameFormat() {
  // Constructed on the first call, and only once even with several threads.
  static const ReceiverFrames format;
  return format;
}

}  // namespace recvdev

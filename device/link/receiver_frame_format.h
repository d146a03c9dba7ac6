// The receiver's frames as the serial engine sees them: validity, the zero frame and the reset frame.
#pragma once

#include "serial/frame_format.h"

namespace recvdev {

// One object for the process; it holds no state.
const FrameFormat& ReceiverFrameFormat();

}  // namespace recvdev

// The coded fault that the stack raises internally and catches at its export boundary.
#pragma once

#include <cstdint>

namespace pagestack {

// Thrown for the stack's fatal paths (no message store space, a fatal runtime
// event, an error recorded during the client's callback). Only the export
// frames catch it; everything between is abandoned and the decoder rebuilt.
struct StackFault {
  std::uint32_t code;
};

}  // namespace pagestack

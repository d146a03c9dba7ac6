// Export marking and the internal hooks that tests and the fuzzer use.
#pragma once

#define PAGESTACK_EXPORT extern "C" __attribute__((visibility("default")))

namespace pagestack {

class Decoder;

// The process-wide decoder, or null when none is built. For tests and the
// fuzzer's consistency check; call on the session's thread only.
const Decoder* CurrentDecoder();

}  // namespace pagestack

// The per-thread last error as a variable, for a hot path that sets it on every call.
#pragma once

#include <winplat/types.h>

namespace winplat {

// The value that GetLastError and SetLastError read and write.
extern __thread DWORD t_last_error __attribute__((tls_model("initial-exec")));

// SetLastError without a call into the library.
inline void StoreLastError(DWORD code) { t_last_error = code; }

}  // namespace winplat

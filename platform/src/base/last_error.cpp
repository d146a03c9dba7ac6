// The per-thread last error.
#include <winplat/base.h>
#include <winplat/last_error_slot.h>

namespace winplat {
// Initial-exec: every call of the paging stack writes the last error, and
// the general-dynamic model costs a call per access. libwinplat is always
// loaded with the program, never by dlopen, so its TLS is static. Visible, so
// that the stack writes it directly (last_error_slot.h).
__attribute__((visibility("default"))) __thread DWORD t_last_error
    __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;
}  // namespace winplat

extern "C" DWORD GetLastError() { return winplat::t_last_error; }
extern "C" void SetLastError(DWORD code) { winplat::t_last_error = code; }

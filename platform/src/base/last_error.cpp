// The per-thread last error.
#include <winplat/base.h>

namespace {
// Initial-exec: every call of the paging stack writes the last error, and
// the general-dynamic model costs a call per access. libwinplat is always
// loaded with the program, never by dlopen, so its TLS is static.
[[gnu::tls_model("initial-exec")]] thread_local DWORD t_last_error = ERROR_SUCCESS;
}  // namespace

extern "C" DWORD GetLastError() { return t_last_error; }
extern "C" void SetLastError(DWORD code) { t_last_error = code; }

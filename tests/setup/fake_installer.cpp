// A per-device installer for the class installer's tests: counts its calls and answers 1234.
#include <winplat/setup.h>

namespace {
int g_calls = 0;
WORD g_last_request = 0;
}  // namespace

extern "C" {

RETERR DEVICECLASSINSTALL(WORD request, DEVICE_INFO* /*record*/) {
  ++g_calls;
  g_last_request = request;
  return 1234;
}

int FakeInstallerCalls() { return g_calls; }
WORD FakeInstallerLastRequest() { return g_last_request; }

}  // extern "C"

// A class installer for the tests: counts its calls, installs through setup, or asks for the default action.
#include <winplat/setup.h>

#include <cstring>

namespace {
int g_calls = 0;
WORD g_last_request = 0;
}  // namespace

extern "C" {

// A description starting with "default" asks setup for its default action;
// "refuse" gives an error of the installer's own; anything else is installed
// by setup's own service, as a per-device installer would.
RETERR CLASSINSTALL(WORD request, DEVICE_INFO* record) {
  ++g_calls;
  g_last_request = request;
  if (std::strncmp(record->szDescription, "default", 7) == 0) return SETUP_ERR_DO_DEFAULT;
  if (std::strncmp(record->szDescription, "refuse", 6) == 0) return 777;
  if (request != SETUP_REQ_INSTALL_DEVICE) return SETUP_OK;
  return SetupInstallDevice(record);
}

int FakeClassInstallCalls() { return g_calls; }
WORD FakeClassInstallLastRequest() { return g_last_request; }

}  // extern "C"

// A device module for the bridge's tests that has DetectDevice but no GetDeviceErrorString.
#include <winplat/base.h>
#include <winplat/module.h>

#include <dlfcn.h>

namespace {

using Recorder = void (*)(const char* event, const char* detail, unsigned long value);

void Report(const char* event, const char* detail) {
  auto record = reinterpret_cast<Recorder>(dlsym(RTLD_DEFAULT, "ProbeTestRecord"));
  if (record) record(event, detail, 0);
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  Report(reason == DLL_PROCESS_ATTACH ? "attach" : "detach", "half");
  return TRUE;
}

extern "C" int DetectDevice(const char* port) {
  Report("detect", port);
  return 1;
}

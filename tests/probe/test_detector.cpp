// A device module for the bridge's tests: detection by port name, texts that show their arguments, and every call reported to the loading program.
#include <winplat/base.h>
#include <winplat/module.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

using Recorder = void (*)(const char* event, const char* detail, unsigned long value);

// The test program exports the recorder.
void Report(const char* event, const char* detail, unsigned long value) {
  auto record = reinterpret_cast<Recorder>(dlsym(RTLD_DEFAULT, "ProbeTestRecord"));
  if (record) record(event, detail, value);
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The error mode the loader ran us under.
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  Report(reason == DLL_PROCESS_ATTACH ? "attach" : "detach", "", mode);
  return TRUE;
}

// "COM1" is the receiver; anything else has no cable (0x20000001). The
// last error is left dirty on success, so a caller must not take it.
extern "C" int DetectDevice(const char* port) {
  Report("detect", port, 0);
  if (std::strcmp(port, "COM1") == 0) {
    SetLastError(1234);
    return 1;
  }
  SetLastError(0x20000001);
  return 0;
}

extern "C" int GetDeviceErrorString(DWORD code, char* buffer, int size) {
  Report("text", "", static_cast<unsigned long>(size));
  return std::snprintf(buffer, static_cast<std::size_t>(size), "text for 0x%08lX", static_cast<unsigned long>(code));
}

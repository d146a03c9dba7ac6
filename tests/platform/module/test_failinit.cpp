// A loadable test library whose entry point refuses to attach.
#include <winplat/module.h>

#include <dlfcn.h>

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  using Recorder = void (*)(HINSTANCE, DWORD, const char*);
  if (auto record = reinterpret_cast<Recorder>(dlsym(RTLD_DEFAULT, "WinplatTestRecordEntry")))
    record(module, reason, "failinit");
  return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}

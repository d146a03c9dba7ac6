// A loadable test library: an entry point that reports each call to the loading program.
#include <winplat/module.h>
#include <winplat/resource.h>

#include <dlfcn.h>

namespace {

using Recorder = void (*)(HINSTANCE, DWORD, const char*);

// The program exports the recorder; its absence (another program) is fine.
void Report(HINSTANCE module, DWORD reason) {
  auto record = reinterpret_cast<Recorder>(dlsym(RTLD_DEFAULT, "WinplatTestRecordEntry"));
  if (!record) return;
  // The entry point may use its own resources: text 0 is the library's name.
  char name[32] = {};
  LoadStringA(module, 0, name, sizeof(name));
  record(module, reason, name);
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  Report(module, reason);
  return TRUE;
}

extern "C" int WinplatTestAnswer() { return 42; }

// For tests of a library found through an address inside it.
extern "C" const void* WinplatTestAddress() { return reinterpret_cast<const void*>(&WinplatTestAnswer); }

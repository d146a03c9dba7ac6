// The device module's process-wide state and its load notification.
#include "interface/module_state.h"

#include "ui/resource_module.h"

#include <winplat/module.h>
#include <winplat/resource.h>

#include <mutex>

namespace {

// Text 0 goes into a buffer of this size, the "filemap" suffix included.
constexpr int kNameBufferSize = 252;

struct State {
  std::mutex mutex;
  HINSTANCE instance = nullptr;
  bool attached = false;
  std::string base_name;
  SharedBlock block;
  int open_contexts = 0;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

namespace module_state {

bool Attach(HINSTANCE module) {
  // Resources are read before the lock: the loader's lock may be held by our
  // caller (the load notification), and must always be taken first.
  char name[kNameBufferSize] = {};
  const bool have_name = LoadStringA(module, 0, name, kNameBufferSize) > 0;
  SetResourceModule(module);
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  // A second notification (LoadLibraryA on a library that was attached on
  // first use) keeps the view: remapping could reset a block whose port a
  // worker of this process holds.
  if (state.attached && state.instance == module && state.block.IsMapped()) return true;
  state.instance = module;
  state.attached = false;
  if (!have_name) return false;
  state.base_name = name;
  if (!state.block.Map(name)) return false;
  state.attached = true;
  return true;
}

void Detach() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.block.Unmap();
  state.attached = false;
}

bool EnsureAttached() {
  State& state = TheState();
  {
    std::lock_guard lock(state.mutex);
    if (state.attached) return true;
  }
  static const char kAnchor = 0;
  HINSTANCE module = winplat::ModuleHandleFromAddress(&kAnchor);
  if (module == nullptr) return false;
  return Attach(module);
}

HINSTANCE Instance() { return TheState().instance; }

std::string BaseName() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.base_name;
}

SharedBlock& Block() { return TheState().block; }

int& OpenContextCount() { return TheState().open_contexts; }

}  // namespace module_state

extern "C" BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return module_state::Attach(module) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      module_state::Detach();
      return TRUE;
    default:
      return TRUE;
  }
}

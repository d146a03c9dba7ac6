// The device module's process-wide state: its shared block, its base name and the open-context count.
#include "core/module_state.h"

#include "core/resource_module.h"

#include <winplat/module.h>
#include <winplat/resource.h>

#include <mutex>

namespace recvdev {

namespace {

// Text 0 goes into a buffer of this size, the "filemap" suffix included.
constexpr int kNameBufferSize = 252;

struct State {
  std::mutex mutex;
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
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  const bool same_module = ResourceModule() == module;
  SetResourceModule(module);
  // A second notification (LoadLibraryA on a library that was attached on
  // first use) keeps the view: remapping could reset a block whose port a
  // worker of this process holds.
  if (state.attached && same_module && state.block.IsMapped()) return true;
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

HINSTANCE Instance() { return ResourceModule(); }

std::string BaseName() {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  return state.base_name;
}

SharedBlock& Block() { return TheState().block; }

int& OpenContextCount() { return TheState().open_contexts; }

}  // namespace module_state

}  // namespace recvdev

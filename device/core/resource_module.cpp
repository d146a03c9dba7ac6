// The module whose resources the user interface loads.
#include "core/resource_module.h"

#include <atomic>

namespace recvdev {

namespace {

// Written once at load time, read from the client's and the worker's threads.
std::atomic<HINSTANCE>& ResourceModuleSlot() {
  static std::atomic<HINSTANCE> slot{nullptr};
  return slot;
}

}  // namespace

void SetResourceModule(HINSTANCE module) { ResourceModuleSlot().store(module); }

HINSTANCE ResourceModule() { return ResourceModuleSlot().load(); }

}  // namespace recvdev

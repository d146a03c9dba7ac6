// A loaded module that holds none of our resources (the C library), for tests of a missing dialog or string.
#pragma once

#include <winplat/module.h>

#include <unistd.h>

namespace recvdev_test {

// Test programs link the device module's objects, so the program itself holds its resources.
inline HINSTANCE ModuleWithoutResources() {
  return winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&::getpid));
}

}  // namespace recvdev_test

// DetectDevice and the shared block: a port a worker holds is reported as detected without being opened.
#include "core/module_state.h"

#include "detect_test_support.h"

#include <recvdev/recvdev.h>

#include <gtest/gtest.h>

#include <memory>

using namespace recvdev;

// The block is one per user, shared by every process that loads the module:
// these tests run under a CTest resource lock so that no other test that
// writes it runs at the same time.
namespace detect_test {
namespace {

using winplat::VirtualClock;

TEST(DetectDevice, PortHeldByAWorkerIsDetectedUntouched) {
  ScratchPorts ports;
  ports.Map("COM251", "loopback:held");
  ports.Map("COM25", "loopback:held");
  auto device = std::make_shared<PnpDevice>();
  device->attempts = {{{10ms, WithChecksum("(01CVN0400\\0012AB34")}}};
  winplat::ScopedLoopbackDevice registration("held", device);
  ASSERT_TRUE(module_state::EnsureAttached());
  SharedBlock& block = module_state::Block();
  ASSERT_TRUE(block.IsMapped());

  VirtualClock clock;
  clock.Run([&] {
    block.SetPortName("COM25");
    SetLastError(4321);
    EXPECT_EQ(DetectDevice("com25"), 1) << "names compare ignoring case";
    EXPECT_EQ(GetLastError(), 4321u) << "the last-error value is left alone";
    EXPECT_EQ(device->Opens(), 0) << "the port is not touched";

    // Only the whole name counts: a longer one is probed.
    EXPECT_EQ(DetectDevice("COM251"), 1);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(device->Opens(), 1);

    // Once the worker lets go, the port is probed.
    block.ClearPortName();
    EXPECT_EQ(DetectDevice("COM25"), 1);
    EXPECT_EQ(device->Opens(), 2);
  });
}

}  // namespace
}  // namespace detect_test

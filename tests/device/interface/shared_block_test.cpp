// Tests of the named shared block: creation, the second opener, the port name, and a worker process that died.
#include "core/shared_block.h"

#include <winplat/base.h>
#include <winplat/shmem.h>

#include "peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace recvdev;

namespace {

using winplat_test::Peer;

// A base name per process so parallel test runs never share a block.
std::string Base() { return "recvdevtest" + std::to_string(getpid()); }

TEST(SharedBlock, FirstMapperGetsZerosSecondSeesThePort) {
  SharedBlock first;
  ASSERT_TRUE(first.Map(Base().c_str()));
  EXPECT_TRUE(first.Created());
  EXPECT_EQ(first.PortName(), "");

  first.SetPortName("COM12");
  SharedBlock second;
  ASSERT_TRUE(second.Map(Base().c_str()));
  EXPECT_FALSE(second.Created());
  EXPECT_EQ(second.PortName(), "COM12");
  EXPECT_TRUE(second.HoldsPort("com12"));
  EXPECT_FALSE(second.HoldsPort("COM1"));
  EXPECT_FALSE(second.HoldsPort("COM123"));

  first.SetPortName("COM1");  // shorter than the name before it
  EXPECT_EQ(second.PortName(), "COM1");
  first.ClearPortName();
  EXPECT_EQ(second.PortName(), "");
  EXPECT_FALSE(second.HoldsPort(""));

  // The block is named base + "filemap", as other processes look for it.
  HANDLE raw = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, SharedBlock::kSize,
                                  (Base() + "filemap").c_str());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(raw);
}

TEST(SharedBlock, LongNamesAreCutAndBadMapsFail) {
  SharedBlock block;
  EXPECT_FALSE(block.Map(std::string(245, 'r').c_str())) << "no room for the suffix in 252 bytes";
  EXPECT_FALSE(block.Map(nullptr));
  EXPECT_FALSE(block.IsMapped());
  EXPECT_EQ(block.PortName(), "");
  block.SetPortName("COM1");  // not mapped: nothing to write to, and no crash
  block.Unmap();

  ASSERT_TRUE(block.Map(Base().c_str()));
  block.SetPortName(std::string(5000, 'P').c_str());
  EXPECT_EQ(block.PortName(), std::string(SharedBlock::kSize - 1, 'P'));
  block.Unmap();
  EXPECT_FALSE(block.IsMapped());
}

TEST(SharedBlock, PortOfAWorkerThatDiedIsNotHeldForEver) {
  const std::string name = Base() + "filemap";
  Peer worker({"hold-block", name, "COM7"});
  ASSERT_EQ(worker.FirstLine(), "ready 0");
  {
    SharedBlock detector;
    ASSERT_TRUE(detector.Map(Base().c_str()));
    EXPECT_FALSE(detector.Created());
    EXPECT_TRUE(detector.HoldsPort("com7")) << "a live worker's port is seen from another process";
  }
  worker.Kill();

  SharedBlock after;
  ASSERT_TRUE(after.Map(Base().c_str()));
  EXPECT_TRUE(after.Created());
  EXPECT_EQ(after.PortName(), "");
  EXPECT_FALSE(after.HoldsPort("COM7"));
}

}  // namespace

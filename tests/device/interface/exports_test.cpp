// The exports without a context: null handles, ReadMessage, the old interface, and the module linked into a program.
#include "context_test_support.h"

#include <winplat/module.h>

#include <cstring>
#include <functional>

namespace {

using context_test::ContextTest;

// Calls the module's exports directly, with no device context behind them, and checks both the
// result and what each call leaves alone. Arguments hold known values beforehand, so a stray write
// shows in the comparison afterwards. Where a ScopedHost is installed, its RecordingHost keeps
// message boxes as records that can be counted and read. The last test also follows the attachment
// of the module itself, which happens inside an export call.
TEST(Exports, NullHandleGives50Everywhere) {
  winplat::ScopedHost host(std::make_shared<winplat::RecordingHost>());
  LONG position = 5;
  tagWIRELESS_SOURCE source{20, 1, 2, 3, 4};
  const tagWIRELESS_SOURCE before = source;
  BYTE props[16] = {};
  const std::vector<std::pair<const char*, std::function<LONG()>>> calls = {
      {"DeleteDeviceContext", [] { return DeleteDeviceContext(nullptr); }},
      {"RegisterCallback", [] { return RegisterCallback(nullptr, nullptr, 0); }},
      {"EscapeDeviceFunction", [] { return EscapeDeviceFunction(nullptr, 0); }},
      {"GetDeviceProps", [&] { return GetDeviceProps(nullptr, props); }},
      {"GetMaxSourceCount", [] { return GetMaxSourceCount(nullptr); }},
      {"GetSourceCount", [] { return GetSourceCount(nullptr); }},
      {"GetFirstSourcePosition", [&] { return GetFirstSourcePosition(nullptr, &position); }},
      {"GetNextSourcePosition", [&] { return GetNextSourcePosition(nullptr, &position); }},
      {"DeleteSourceAt", [] { return DeleteSourceAt(nullptr, 0); }},
      {"AddSource", [&] { return AddSource(nullptr, &source); }},
      {"GetSource", [&] { return GetSource(nullptr, 0, &source); }},
      // No place for the handle: nothing is built.
      {"CreateWirelessDeviceContext", [] { return CreateWirelessDeviceContext("Wireless\\0000", nullptr); }},
  };
  // The lambdas run here, not when the table is built, and several hold references to position,
  // source and props. The name is printed because the failing line is the same for each export.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), 50) << name;
  EXPECT_EQ(position, 5);
  EXPECT_EQ(std::memcmp(&source, &before, sizeof source), 0);
  for (BYTE b : props) EXPECT_EQ(b, 0);
  // A refused create must not leave a context counted as open.
  EXPECT_EQ(module_state::OpenContextCount(), 0);
}

// The outputs are filled with non-zero patterns, so a function that merely cleared them would be
// caught too. The second call passes null pointers and must get the same status.
TEST(Exports, ReadMessageIsRefusedAndTouchesNothing) {
  DWORD length = 0xDEADBEEF;
  BYTE buffer[8];
  std::memset(buffer, 0x5A, sizeof buffer);
  tagWIRELESS_MESSINFO info;
  std::memset(&info, 0xA5, sizeof info);
  EXPECT_EQ(ReadMessage(7, buffer, &length, &info), WIRELESS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(length, 0xDEADBEEF);
  for (BYTE b : buffer) EXPECT_EQ(b, 0x5A);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&info);
  for (std::size_t i = 0; i < sizeof info; ++i) EXPECT_EQ(bytes[i], 0xA5);
  EXPECT_EQ(ReadMessage(0, nullptr, nullptr, nullptr), WIRELESS_STATUS_NOT_SUPPORTED);
}

TEST(Exports, OldInterfaceShowsItsBoxEveryTime) {
  auto host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scope(host);
  for (int i = 0; i < 2; ++i) {
    // The non-null start value proves that the call itself clears the handle. It is set again in
    // each round because the first call leaves null behind.
    HWIRELESSCTX handle = reinterpret_cast<HWIRELESSCTX>(0x1234);
    EXPECT_EQ(CreateDeviceContext(0, &handle), 1);
    EXPECT_EQ(handle, nullptr);
  }
  const std::vector<winplat::MessageBoxRequest> boxes = host->MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const winplat::MessageBoxRequest& box : boxes) {
    EXPECT_EQ(box.text, "These drivers will not work the installed version of Corvane.  Please upgrade.");
    EXPECT_EQ(box.caption, "recvdev");
    EXPECT_EQ(box.type, MB_OK | MB_SETFOREGROUND);
  }
}

TEST(Exports, DirectlyLinkedModuleAttachesOnFirstUse) {
  // No LoadLibraryA in this process: the first export attaches the module.
  auto host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scope(host);
  // This holds only if nothing earlier in the process has left the block mapped.
  EXPECT_FALSE(module_state::Block().IsMapped());
  HWIRELESSCTX handle = nullptr;
  EXPECT_EQ(CreateDeviceContext(0, &handle), 1);
  EXPECT_TRUE(module_state::Block().IsMapped());
  // The recorded instance must be the module that contains the code of AddSource.
  EXPECT_EQ(module_state::Instance(), winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&AddSource)));
  ASSERT_EQ(host->MessageBoxes().size(), 1u);
  EXPECT_EQ(host->MessageBoxes()[0].caption, "recvdev");
}

}  // namespace

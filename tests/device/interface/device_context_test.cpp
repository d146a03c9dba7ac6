// DeviceContext through the exports: the one-context rule, open and its undo order, close order, the device exports.
#include "context_test_support.h"

#include "core/resource_module.h"

#include <winplat/file.h>
#include <winplat/module.h>

#include "foreign_module.h"

#include <cstring>

using namespace recvdev;

namespace {

using context_test::ContextTest;
using context_test::Event;
using context_test::kClassKey;

using Names = std::vector<std::string>;

// Drives DeviceContext through the exported functions, with the fixture's FakeDevice in place of a
// receiver. Each call on the fake adds an event holding the state of the windows, configuration
// and log at that moment, and the tests read the order of opening, undoing and closing from those
// events. Checks on the log need a process that owns the log file, so some tests start a copy of
// this program in its own directory and inspect its exit code, output or log. A test that deletes
// its context must clear m_handle, because TearDown deletes whatever handle is left there.
std::string FailureBoxText(long code) {
  char text[512];
  std::snprintf(text, sizeof text,
                "Could not initialize Corvane FLEX receiver error #%ld \nThe card may not be configured correctly, or "
                "there may\nbe a resource conflict with another device.  Please see\nthe Windows 95 Hardware Conflict "
                "Troubleshooter in the\nonline help for assistance with resolving the problem.\nYou will need to "
                "restart Corvane Dudi! after resolving\nthe conflict to reenable wireless communications.",
                code);
  return text;
}

TEST_F(ContextTest, OnlyOneContextAtATimeAndANewOneAfterDelete) {
  ASSERT_EQ(Create(), 0);
  ASSERT_NE(m_handle, nullptr);

  // A value other than null, so the check below proves that a refused call writes null to the
  // handle.
  HWIRELESSCTX second = reinterpret_cast<HWIRELESSCTX>(0x1234);
  EXPECT_EQ(CreateWirelessDeviceContext(kClassKey, &second), 10);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(m_host->MessageBoxes().empty());

  EXPECT_EQ(DeleteDeviceContext(m_handle), 0);
  // Without this, TearDown would delete the same context again if a later assertion ended the test
  // early.
  m_handle = nullptr;
  EXPECT_EQ(DeleteDeviceContext(nullptr), 50);  // does not take the count below 0
  ASSERT_EQ(Create(), 0);
  EXPECT_NE(m_handle, nullptr);
  // Had deleting null taken the count to -1, the Create above would have brought it back to just
  // 0, and this call could get through.
  EXPECT_EQ(CreateWirelessDeviceContext(kClassKey, &second), 10);
}

TEST_F(ContextTest, UnknownClassKeyGives10WithoutABoxAndBuildsNothing) {
  HWIRELESSCTX handle = reinterpret_cast<HWIRELESSCTX>(0x1234);
  EXPECT_EQ(CreateWirelessDeviceContext("Wireless\\9999", &handle), 10);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(m_host->MessageBoxes().empty());
  // The fake records its own destruction, so an empty list also rules out a device that was made
  // and thrown away again.
  EXPECT_TRUE(m_recorder->Events().empty());
  EXPECT_EQ(WindowBase::LiveCount(), 0u);
  ASSERT_EQ(Create(), 0);  // the count did not move
}

// The opening steps and their undoing as the device sees them; Open's own
// result and the box follow from the code.
struct OpenFailure {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  // What the fake's Start returns; 0 lets the opening go on to the status window.
  DWORD start_result;
  bool fail_status_window;
  // The device calls expected, in order, ending with its destruction.
  Names events;
};
// Found by GoogleTest through the argument's namespace; it prints the name where the raw bytes of
// the struct would otherwise appear.
void PrintTo(const OpenFailure& c, std::ostream* out) { *out << c.name; }

using context_test::OwnLog;

// Added to failure messages so that the child's own failed checks can be seen. A file that cannot
// be opened gives an empty string.
std::string ChildOutput(const std::filesystem::path& dir) {
  std::ifstream in(dir / "child.out", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OpenFailureTest : public ContextTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, UndoesInReverseAndReportsTheCode) {
  const OpenFailure& c = GetParam();
  m_start_result = c.start_result;
  ASSERT_TRUE(module_state::EnsureAttached());
  // A resource module without the status dialogs makes the status window fail.
  if (c.fail_status_window) SetResourceModule(recvdev_test::ModuleWithoutResources());
  const LONG code = Create();
  SetResourceModule(module_state::Instance());

  const DWORD expected = c.fail_status_window ? 13 : c.start_result;
  EXPECT_EQ(code, static_cast<LONG>(expected));
  EXPECT_EQ(m_handle, nullptr);
  EXPECT_EQ(m_recorder->Names(), c.events);
  const std::vector<Event> events = m_recorder->Events();
  ASSERT_EQ(events.size(), c.events.size());
  // Attached and started with the notify window up, the configuration and the log open.
  EXPECT_TRUE(events[1].notify_window && events[1].config);
  if (OwnLog()) {
    EXPECT_TRUE(events[1].log_open);
  }
  EXPECT_FALSE(events[1].status_window);
  if (c.fail_status_window) {
    // Stopped before the notify window goes.
    EXPECT_TRUE(events[2].notify_window);
  }
  const Event& destroyed = events.back();
  EXPECT_FALSE(destroyed.notify_window);
  EXPECT_FALSE(destroyed.status_window);
  EXPECT_TRUE(destroyed.config);  // the configuration goes after the device...
  // ... and the log last.
  if (OwnLog()) {
    EXPECT_TRUE(destroyed.log_open);
  }
  EXPECT_EQ(WindowBase::LiveCount(), 0u);

  const std::vector<winplat::MessageBoxRequest> boxes = m_host->MessageBoxes();
  if (expected == 10) {
    EXPECT_TRUE(boxes.empty());
  } else {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, FailureBoxText(static_cast<long>(expected)));
    EXPECT_EQ(boxes[0].caption, "recvdev");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_SETFOREGROUND);
  }
  ASSERT_EQ(module_state::OpenContextCount(), 0);
}

// The prefix "Steps" is part of the filter that UndoAndCloseOrderAroundTheLog passes to its child,
// so the two must change together.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(OpenFailure{"StartFails13", 13, false, {"attach", "start", "destroy"}},
                      OpenFailure{"NotDetected10", 10, false, {"attach", "start", "destroy"}},
                      OpenFailure{"StatusWindowFails", 0, true, {"attach", "start", "stop", "destroy"}}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST_F(ContextTest, DeviceThatCannotBeMadeGives13) {
  DeviceContext::SetSerialDeviceFactory([](ContextServices&) { return std::unique_ptr<ReceiverDevice>(); });
  EXPECT_EQ(Create(), 13);
  DeviceContext::SetSerialDeviceFactory(nullptr);
  EXPECT_EQ(Create(), 13);
  ASSERT_EQ(m_host->MessageBoxes().size(), 2u);
  EXPECT_EQ(m_host->MessageBoxes()[1].text, FailureBoxText(13));
  EXPECT_EQ(WindowBase::LiveCount(), 0u);
}

TEST_F(ContextTest, DeleteStopsTheDeviceFirstAndDeletesItAfterTheWindows) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(m_recorder->Names(), (Names{"attach", "start"}));
  const std::vector<Event> running = m_recorder->Events();
  EXPECT_TRUE(running[1].notify_window);
  EXPECT_EQ(Context().Device(), m_device);
  EXPECT_NE(Context().Status().Handle(), nullptr);

  EXPECT_EQ(DeleteDeviceContext(m_handle), 0);
  m_handle = nullptr;
  // The recorder is shared between the fixture and the fake, so the events can still be read after
  // the device is gone.
  const std::vector<Event> events = m_recorder->Events();
  ASSERT_EQ(m_recorder->Names(), (Names{"attach", "start", "stop", "destroy"}));
  // The device is stopped while both windows are still up.
  EXPECT_TRUE(events[2].status_window && events[2].notify_window);
  if (OwnLog()) {
    EXPECT_TRUE(events[2].log_open);
  }
  // Here the log is closed before the device is destroyed, unlike after a failed opening, where it
  // is still open at that point.
  EXPECT_FALSE(events[3].status_window || events[3].notify_window || events[3].log_open);
  EXPECT_TRUE(events[3].config);
  EXPECT_EQ(WindowBase::LiveCount(), 0u);
}

// Any other function number gives 1 without a call on the device, as the unchanged escape count
// shows.
TEST_F(ContextTest, EscapeReachesTheDeviceOnlyForZero) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(EscapeDeviceFunction(m_handle, 1), 1);
  EXPECT_EQ(EscapeDeviceFunction(m_handle, 0xFFFFFFFF), 1);
  EXPECT_EQ(m_recorder->escapes, 0);
  EXPECT_EQ(EscapeDeviceFunction(m_handle, 0), 0);
  EXPECT_EQ(m_recorder->escapes, 1);
}

TEST_F(ContextTest, DevicePropsWritesOnlyTheSerialNumberAtOffset8) {
  ASSERT_EQ(Create(), 0);
  // The 0xAA filling makes stray writes visible: bytes 0 to 7 and 12 to 15 must keep it.
  BYTE record[16];
  std::memset(record, 0xAA, sizeof record);
  EXPECT_EQ(GetDeviceProps(m_handle, record), 0);
  EXPECT_EQ(record[8] | record[9] | record[10] | record[11], 0);  // no number reported yet
  Context().SetSerialNumber(0x12345678);
  // Filled again so that the second call is judged by its own writes.
  std::memset(record, 0xAA, sizeof record);
  EXPECT_EQ(GetDeviceProps(m_handle, record), 0);
  // The number is stored low byte first, so 0x12345678 appears as 78 56 34 12 from offset 8.
  const BYTE want[16] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                         0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(record, want, sizeof want), 0);
}

TEST_F(ContextTest, SourceExportsReachTheContextsList) {
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(GetMaxSourceCount(m_handle), 16);
  LONG position = 77;
  EXPECT_EQ(GetFirstSourcePosition(m_handle, &position), -1);
  const tagWIRELESS_SOURCE source{20, 0xC1, 0x1234, 0x0042, 0xC2};
  EXPECT_EQ(AddSource(m_handle, &source), 0);
  EXPECT_EQ(GetSourceCount(m_handle), 1);
  ASSERT_EQ(GetFirstSourcePosition(m_handle, &position), 0);
  tagWIRELESS_SOURCE back{};
  ASSERT_EQ(GetSource(m_handle, position, &back), 0);
  EXPECT_EQ(std::memcmp(&back, &source, sizeof source), 0);
  // There is no second source, so this gives -1. The position must survive that, because the next
  // call deletes the source with it.
  EXPECT_EQ(GetNextSourcePosition(m_handle, &position), -1);
  EXPECT_EQ(DeleteSourceAt(m_handle, position), 0);
  EXPECT_EQ(GetSourceCount(m_handle), 0);
  // The position no longer names a source, so a second delete is refused.
  EXPECT_EQ(DeleteSourceAt(m_handle, position), -1);
}

// Scenarios run in a copy of this program in a directory of their own (see
// RunInOwnDirectory), so that the log beside it is theirs alone.
TEST_F(ContextTest, DISABLED_ChildUnknownClassKey) {
  EXPECT_EQ(Create("Wireless\\9999"), 10);
}

TEST_F(ContextTest, DISABLED_ChildStartFails) {
  m_start_result = 13;
  EXPECT_EQ(Create(), 13);
}

TEST_F(ContextTest, DISABLED_ChildRegistryFileUnreadable) {
  WriteText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System]\n\"x\"=bogus:1\n");
  EXPECT_EQ(Create(), 10);
}

// Runs the three opening failures and the delete test in a child that owns its log, which turns on
// the log checks those tests skip elsewhere.
TEST_F(ContextTest, UndoAndCloseOrderAroundTheLog) {
  int exit_code = -1;
  const std::string log = context_test::RunInOwnDirectory(
      m_dir, "Steps/OpenFailureTest.*:ContextTest.DeleteStopsTheDeviceFirstAndDeletesItAfterTheWindows", &exit_code);
  EXPECT_EQ(exit_code, 0) << ChildOutput(m_dir);
  // The count matters: a filter that matched fewer tests, after a rename for example, could still
  // end with exit code 0.
  EXPECT_NE(ChildOutput(m_dir).find("[  PASSED  ] 4 tests."), std::string::npos) << ChildOutput(m_dir);
}

// The key is refused before a device exists, yet the log must still be opened, name the key and be
// closed.
TEST_F(ContextTest, LogNamesARejectedClassKey) {
  int exit_code = -1;
  const std::string log = context_test::RunInOwnDirectory(m_dir, "ContextTest.DISABLED_ChildUnknownClassKey", &exit_code);
  EXPECT_EQ(exit_code, 0) << ChildOutput(m_dir);
  EXPECT_NE(log.find("Opening Log"), std::string::npos);
  EXPECT_NE(log.find("Invalid registry value Wireless\\9999 "), std::string::npos) << log;
  EXPECT_NE(log.find("Closing Log"), std::string::npos);
}

TEST_F(ContextTest, AnUnreadableRegistryFileIsNamedWithItsLineAndReasonInTheLogAndOnStandardError) {
  int exit_code = -1;
  const std::string log =
      context_test::RunInOwnDirectory(m_dir, "ContextTest.DISABLED_ChildRegistryFileUnreadable", &exit_code);
  EXPECT_EQ(exit_code, 0) << ChildOutput(m_dir);
  // The child's own scratch registry; only its name differs from run to run.
  const std::string reason = ".reg:4: unrecognised value data";
  const std::size_t logged = log.find("ERROR: The registry file cannot be read: /");
  ASSERT_NE(logged, std::string::npos) << log;
  EXPECT_LT(log.find(reason + " ", logged), log.find('\r', logged)) << log.substr(logged, 128);
  const std::string out = ChildOutput(m_dir);
  const std::size_t told = out.find("recvdev: the registry file cannot be read: /");
  ASSERT_NE(told, std::string::npos) << out;
  EXPECT_EQ(out.find(reason + "\n", told), out.find('\n', told) - reason.size()) << out;
}

TEST_F(ContextTest, ALogFileHeldElsewhereIsSaidOnStandardErrorWhenTheContextFails) {
  // Another holder of the log beside the program: the child can neither log
  // nor, without a word on standard error, tell its user why it failed.
  const std::filesystem::path held = m_dir / "bin" / "recvdev.log";
  std::filesystem::create_directories(held.parent_path());
  HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  int exit_code = -1;
  context_test::RunInOwnDirectory(m_dir, "ContextTest.DISABLED_ChildUnknownClassKey", &exit_code);
  CloseHandle(holder);
  EXPECT_EQ(exit_code, 0) << ChildOutput(m_dir);
  const std::string out = ChildOutput(m_dir);
  EXPECT_NE(out.find("recvdev: the log file " + held.string() +
                     " is held by another process (a device context runs there): this context writes no log\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("recvdev: no device context (code 10); its reason is in no log\n"), std::string::npos) << out;
}

TEST_F(ContextTest, LogNamesTheDeviceBeingDetectedAndClosesAfterAFailedStart) {
  int exit_code = -1;
  const std::string log = context_test::RunInOwnDirectory(m_dir, "ContextTest.DISABLED_ChildStartFails", &exit_code);
  EXPECT_EQ(exit_code, 0) << ChildOutput(m_dir);
  // The line gives the device's key under ENUM first and its class key second.
  const std::size_t detecting = log.find("Detecting Root\\Wireless\\0000 Wireless\\0000 ");
  const std::size_t closing = log.find("Closing Log");
  // Both must be found before they are compared: npos is the largest value, so a missing "Closing
  // Log" would otherwise pass as coming later.
  ASSERT_NE(detecting, std::string::npos) << log;
  ASSERT_NE(closing, std::string::npos) << log;
  EXPECT_LT(detecting, closing);
  // 255 lines of 128 bytes.
  EXPECT_EQ(log.size(), 255u * 128u);
}

}  // namespace

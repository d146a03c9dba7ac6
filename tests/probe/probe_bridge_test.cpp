// The detection bridge: PROBE16's argument checks, PROBE32's load, lookups, codes, texts, error mode and unload, against test modules and the device module.
#include <probe/probe16.h>
#include <probe/probe32.h>

#include <loopback_receiver.h>
#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/module.h>

#include "program_run.h"
#include "scratch_registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// One report from a test module. What value holds depends on the event: the error mode for the
// full detector's attach and detach, the buffer size for "text", and 0 for the rest.
struct Event {
  std::string event;
  std::string detail;
  unsigned long value;
};
// Global because the modules report through a plain C function that has no fixture to hand. It
// keeps growing with each load, so it is cleared before a case compares it.
std::vector<Event> g_events;

}  // namespace

// The test modules report here.
extern "C" __attribute__((visibility("default"))) void ProbeTestRecord(const char* event, const char* detail,
                                                                       unsigned long value) {
  // Both strings are copied here, since the pointers may lead into a module that is unloaded
  // before the test looks at the list.
  g_events.push_back({event, detail, value});
}

namespace {

constexpr char kUntouched[] = "untouched text";
// Differs from 0, 0x20000001 and 0x2000000C, the codes the tests expect a call to write, so an
// unchanged value means nothing was written.
constexpr DWORD kUntouchedCode = 0xDEADBEEFu;

class Bridge : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp early and gtest skips the test body but still runs TearDown, so
  // the members must be usable in their initial null state.
  void SetUp() override {
    g_events.clear();
    m_probe16 = LoadLibraryA("PROBE16.DLL");
    ASSERT_NE(m_probe16, nullptr) << GetLastError();
    m_detect = reinterpret_cast<DETECTDEVICE16PROC>(GetProcAddress(m_probe16, "DetectDevice16"));
    ASSERT_NE(m_detect, nullptr);
    // GetModuleHandleA finds only modules already loaded, so this has to follow the load of
    // PROBE16, which brings PROBE32 in. It takes no reference, hence no matching FreeLibrary.
    m_detect32 = reinterpret_cast<DETECTDEVICE32PROC>(GetProcAddress(GetModuleHandleA("PROBE32.DLL"), "DetectDevice32"));
    ASSERT_NE(m_detect32, nullptr);
  }
  void TearDown() override {
    // Null when the load failed, or when a test has already freed the module itself.
    if (m_probe16) FreeLibrary(m_probe16);
  }

  struct Outcome {
    BOOL result;
    DWORD code;
    std::string text;
  };
  // Runs one call from a known state: text and code are refilled with the sentinels first, so
  // whatever an earlier call left behind cannot pass for this one's result. The size handed over
  // may be smaller than m_text but must not exceed its 1024 bytes.
  Outcome Detect(const char* module, const char* port, DWORD size = 64) {
    std::memcpy(m_text, kUntouched, sizeof kUntouched);
    DWORD code = kUntouchedCode;
    const BOOL result = m_detect(module, port, m_text, size, &code);
    return {result, code, m_text};
  }
  // Flattens the list for comparison: "detect" with detail "COM1" becomes "detect COM1", and an
  // empty detail adds no trailing space. The values are left out and have to be checked
  // separately.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const Event& e : g_events) out.push_back(e.event + (e.detail.empty() ? "" : " " + e.detail));
    return out;
  }

  HMODULE m_probe16 = nullptr;
  DETECTDEVICE16PROC m_detect = nullptr;
  DETECTDEVICE32PROC m_detect32 = nullptr;
  char m_text[1024] = {};
};

TEST_F(Bridge, BothNamesAndTheExitRoutineAreExported) {
  auto upper = reinterpret_cast<DETECTDEVICE16PROC>(GetProcAddress(m_probe16, "DETECTDEVICE16"));
  ASSERT_NE(upper, nullptr);
  char text[16] = "untouched";
  DWORD code = kUntouchedCode;
  EXPECT_EQ(upper("no_such_detector.dll", "COM1", text, sizeof text, &code), FALSE);
  EXPECT_EQ(upper("probe_test_detector.dll", "COM1", text, sizeof text, &code), TRUE);
  EXPECT_EQ(code, 0u);
  EXPECT_NE(GetProcAddress(m_probe16, "THK_THUNKDATA16"), nullptr);
  auto wep = reinterpret_cast<int (*)(int)>(GetProcAddress(m_probe16, "WEP"));
  ASSERT_NE(wep, nullptr);
  EXPECT_EQ(wep(0), 1);
  // PROBE16 connected to PROBE32 when it loaded, holds it while loaded and lets go after.
  HMODULE probe32 = GetModuleHandleA("PROBE32.DLL");
  ASSERT_NE(probe32, nullptr);
  EXPECT_NE(GetProcAddress(probe32, "thk_ThunkData32"), nullptr);
  EXPECT_TRUE(FreeLibrary(m_probe16));
  // Stops TearDown from freeing the same handle a second time.
  m_probe16 = nullptr;
  EXPECT_EQ(GetModuleHandleA("PROBE16.DLL"), nullptr);
  EXPECT_EQ(GetModuleHandleA("PROBE32.DLL"), nullptr);
}

TEST_F(Bridge, BadArgumentsAreRefusedWithNothingCalledOrWritten) {
  DWORD code = kUntouchedCode;
  char text[32] = "untouched text";
  struct Case {
    const char* what;
    const char* module;
    const char* port;
    char* text;
    DWORD size;
    LPDWORD code;
  };
  // Each row spoils one argument and keeps the other four good, so a refusal can only come from
  // that one.
  const Case cases[] = {
      {"null module", nullptr, "COM1", text, sizeof text, &code},
      {"null port", "probe_test_detector.dll", nullptr, text, sizeof text, &code},
      {"null buffer", "probe_test_detector.dll", "COM1", nullptr, sizeof text, &code},
      {"size 0", "probe_test_detector.dll", "COM1", text, 0, &code},
      {"null code", "probe_test_detector.dll", "COM1", text, sizeof text, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m_detect(c.module, c.port, c.text, c.size, c.code), FALSE) << c.what;
    // Looks at the local variables rather than the row's pointers, so the rows that pass null for
    // the code or the buffer are checked as well.
    EXPECT_EQ(code, kUntouchedCode) << c.what;
    EXPECT_STREQ(text, "untouched text") << c.what;
  }
  EXPECT_TRUE(g_events.empty()) << "a module was loaded";
  // PROBE32 checks the same for 32-bit callers that reach it directly.
  EXPECT_EQ(m_detect32(nullptr, "COM1", text, sizeof text, &code), FALSE);
  EXPECT_EQ(m_detect32("probe_test_detector.dll", "COM1", text, 0, &code), FALSE);
  EXPECT_TRUE(g_events.empty());
}

TEST_F(Bridge, OutcomesByModuleAndPort) {
  struct Case {
    const char* module;
    const char* port;
    DWORD size;
    BOOL result;
    DWORD code;
    std::string text;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // Found: code 0 whatever the last error says, the text untouched.
      {"probe_test_detector.dll", "COM1", 64, TRUE, 0, kUntouched, {"attach", "detect COM1", "detach"}},
      // Not found: the last error as the code, its text in the buffer, of the caller's size.
      {"Probe_Test_Detector.DLL", "COM7", 64, TRUE, 0x20000001, "text for 0x20000001",
       {"attach", "detect COM7", "text", "detach"}},
      {"probe_test_detector.dll", "COM7", 12, TRUE, 0x20000001, "text for 0x", {"attach", "detect COM7", "text", "detach"}},
      // Not a bridge failure to report: no module, or one without both exports.
      {"no_such_detector.dll", "COM1", 64, FALSE, kUntouchedCode, kUntouched, {}},
      {"probe_test_half_detector.dll", "COM1", 64, FALSE, kUntouchedCode, kUntouched, {"attach half", "detach half"}},
      // Only the loader's own places are searched.
      {"../lib/probe_test_detector.dll", "COM1", 64, FALSE, kUntouchedCode, kUntouched, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + " " + c.port);
    g_events.clear();
    // A mode of the caller's own, neither 0 nor the one expected during the load, so that both the
    // switch and the return to it can be seen.
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    const Outcome o = Detect(c.module, c.port, c.size);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(Events(), c.events);
    // The module is loaded under the quiet error mode, which is put back after.
    for (const Event& e : g_events) {
      // 0x8001 is SEM_FAILCRITICALERRORS with SEM_NOOPENFILEERRORBOX. The caller's 0x0002 is
      // absent, so its mode is replaced and not added to. The half detector reports the detail
      // "half" and no mode, which the empty detail check leaves out.
      if (e.event == "attach" && e.detail.empty()) {
        EXPECT_EQ(e.value, 0x8001u);
      }
      // The module is given the caller's size unchanged. With 12, its snprintf keeps the 11
      // characters "text for 0x" and the terminator.
      if (e.event == "text") {
        EXPECT_EQ(e.value, c.size);
      }
    }
    // SetErrorMode returns the mode it replaces, so this one call reads the mode left by the
    // bridge and resets it to 0 for the next row.
    EXPECT_EQ(SetErrorMode(0), static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
    // Unloaded after every call.
    EXPECT_EQ(GetModuleHandleA(c.module), nullptr);
  }
}

class BridgeToTheDeviceModule : public Bridge {
 protected:
  recvdev_test::ScratchRegistry m_ports;
};

TEST_F(BridgeToTheDeviceModule, TheReceiverFoundAndAPortThatIsNotThere) {
  m_ports.Map("COM231", "loopback:bridge-receiver");
  // No model is registered under this name, so COM232 is mapped but leads nowhere.
  m_ports.Map("COM232", "loopback:bridge-nobody");
  auto model = rxemu::RegisterLoopbackReceiver("bridge-receiver", rxemu::ReceiverOptions{});
  ASSERT_NE(model, nullptr);
  Outcome found{};
  Outcome missing{};
  Outcome short_text{};
  winplat::VirtualClock clock;
  // The outcomes are carried out by reference and checked once the run is over and the model is
  // unregistered.
  clock.Run([&] {
    found = Detect("recvdev.dll", "COM231");
    // The whole of m_text is offered, because the default of 64 would cut the long message
    // compared below.
    missing = Detect("recvdev.dll", "COM232", 1024);
    short_text = Detect("recvdev.dll", "COM232", 10);
  });
  rxemu::UnregisterLoopbackReceiver("bridge-receiver");
  EXPECT_EQ(found.result, TRUE);
  EXPECT_EQ(found.code, 0u);
  EXPECT_EQ(found.text, kUntouched);
  // One identification for the one detection on COM231; the two calls on COM232 add none.
  EXPECT_EQ(model->Counters().identifications_sent, 1u);

  const std::string port_missing =
      "The specified port is currently disabled, has a resource conflict, or does not exist.  Please verify that the "
      "port settings are correct, or contact your PC manufacturer for assistance.";
  EXPECT_EQ(missing.result, TRUE);
  EXPECT_EQ(missing.code, 0x2000000Cu);
  EXPECT_EQ(missing.text, port_missing);
  EXPECT_EQ(short_text.code, 0x2000000Cu);
  // A size of 10 leaves room for nine characters and the terminator: "The speci".
  EXPECT_EQ(short_text.text, port_missing.substr(0, 9));
}

// PROBE16 without its 32-bit side refuses to load: a copy of the calling
// program and of PROBE16 alone, in a tree of their own.
TEST(BridgeLoad, Probe16WithoutProbe32FailsItsLoad) {
  recvdev_test::TempDir tree;
  std::filesystem::create_directories(tree.Dir() / "bin");
  std::filesystem::create_directories(tree.Dir() / "lib");
  const std::filesystem::path program = tree.Dir() / "bin" / "probe_call";
  std::filesystem::copy_file(PROBE_CALL_PATH, program);
  // PROBE16 is the only library put in this tree, so its 32-bit side cannot be found beside it.
  std::filesystem::copy_file(PROBE16_PATH, tree.Dir() / "lib" / "libprobe16.so");
  ::unsetenv("WINPLAT_LIBRARY_PATH");
  const recvdev_test::ProgramResult lonely = recvdev_test::RunProgram(program.string() + " recvdev.dll COM1", tree);
  // Exit code 1 with the "load failed" line means probe_call stopped at LoadLibraryA, before it
  // looked up or called DetectDevice16.
  EXPECT_EQ(lonely.exit_code, 1) << lonely.out << lonely.err;
  EXPECT_EQ(lonely.out, "load failed 1114\n");  // ERROR_DLL_INIT_FAILED

  // In the build tree both are there, and the call goes through.
  recvdev_test::ScratchRegistry ports;
  // The port is mapped to a name without a model, so a complete call ends in the missing port
  // code, which shows that the device module was reached.
  ports.Map("COM233", "loopback:nothing-here");
  const recvdev_test::ProgramResult whole =
      recvdev_test::RunProgram(std::string(PROBE_CALL_PATH) + " recvdev.dll COM233", tree);
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  // rfind with position 0 can match only at the start, so this compares the beginning of the
  // output and leaves the rest of the message open.
  EXPECT_EQ(whole.out.rfind("result 1 code 0x2000000C text The specified port is currently disabled", 0), 0u)
      << whole.out;
}

}  // namespace

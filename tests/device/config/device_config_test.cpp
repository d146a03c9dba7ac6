// Tests of ConfigSource, ClassKeyConfig and DeviceConfig over a registry file.
#include "config/device_config.h"

#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/shell.h>
#include <winplat/resource.h>

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace recvdev;

namespace {

// String 0 of this program's string table is the library's base name, as
// recvdev's own is; the configuration is given this program as its module.
const BYTE kStringBundle[] = {7, 0, 'r', 'e', 'c', 'v', 'd', 'e', 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Windows stores strings in bundles of sixteen, numbered from 1, so string 0 is in bundle 1.
const winplat::ResourceEntry kResources[] = {{kResourceTypeString, 1, kStringBundle, sizeof(kStringBundle)}};
// Constructed during static initialization, so the table is in place before a test asks for a
// string.
const winplat::ResourceTableRegistration kRegistration(kResources, 1);

// The name handed to Load. It holds one backslash; the registry texts below need it doubled inside
// quoted values.
constexpr char kClassKey[] = "Wireless\\0000";
// Windows 95 keeps class keys under Services\Class, NT directly under Services. Tests pick one of
// the two to show which branch is read.
constexpr char kClass95[] = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n";
constexpr char kClassNt[] = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Wireless\\0000]\n";
// A device instance whose DRIVER value names the class key, which is how the search gets from
// kClassKey to the device. The last part of its key, with each & read as a backslash, is the path
// of the parent port in kPortNode.
constexpr char kInstance[] =
    "[HKEY_LOCAL_MACHINE\\ENUM\\SERENUM\\CVN0001\\ACPI&PNP0501&1]\n\"DRIVER\"=\"Wireless\\\\0000\"\n";
constexpr char kPortNode[] = "[HKEY_LOCAL_MACHINE\\ENUM\\ACPI\\PNP0501\\1]\n\"PORTNAME\"=\"COM3\"\n";

std::string ProgramDirectory() {
  char path[512] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string text = path;
  // The result keeps its trailing separator, so a file name can be appended directly. Without a
  // separator npos + 1 is 0 and the result is empty.
  return text.substr(0, text.find_last_of("/\\") + 1);
}

// Each test writes a registry text with Registry, calls Load and then checks the returned
// configuration along with m_loaded and m_boxes. Tests start as Windows 95, without the
// preferences library.
class DeviceConfigTest : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    winplat::SetReportedPlatform(winplat::ReportedPlatform::Windows95);
    ::unsetenv("WINPLAT_LIBRARY_PATH");
    ::unsetenv("CVNPREFS_STUB_DB_PATH");
  }
  // Undoes what a test may have changed, the platform and both environment variables, before the
  // base class takes its registry away.
  void TearDown() override {
    winplat::SetReportedPlatform(winplat::ReportedPlatform::Windows95);
    ::unsetenv("WINPLAT_LIBRARY_PATH");
    ::unsetenv("CVNPREFS_STUB_DB_PATH");
    TempRegistry::TearDown();
  }

  // Replaces the whole registry file, so a test can call it once per case and nothing of the
  // previous case remains.
  void Registry(const std::string& sections) { WriteText("REGEDIT4\n\n" + sections); }

  // Loads a fresh configuration; the message boxes it raised are kept.
  std::unique_ptr<DeviceConfig> Load(const char* class_key = kClassKey) {
    auto host = std::make_shared<winplat::RecordingHost>();
    // Message boxes go to the recording host only until this function returns. Boxes raised by
    // later calls on the configuration would not be in m_boxes.
    winplat::ScopedHost scope(host);
    auto config = std::make_unique<DeviceConfig>(GetModuleHandleA(nullptr));
    // The result is kept aside rather than returned, so that a test can also examine the
    // configuration that a failed load leaves behind.
    m_loaded = config->Load(class_key);
    m_boxes = host->MessageBoxes();
    return config;
  }

  bool m_loaded = false;
  std::vector<winplat::MessageBoxRequest> m_boxes;
};

// Gives each value a different number or text, so that two values read into each other's fields
// would be noticed.
TEST_F(DeviceConfigTest, ReadsEveryValueOnWindows95) {
  Registry(std::string(kInstance) + kClass95 +
           "\"DriverDesc\"=\"Corvane FLEX Receiver\"\n"
           "\"CreatePacketLog\"=dword:00000001\n"
           "\"ReplayPacketLog\"=dword:00000002\n"
           "\"PacketLogPath\"=\"C:\\\\logs\\\\x.pkt\"\n"
           "\"HelpPath\"=\"C:\\\\help\\\\r.hlp>main\"\n"
           "\"UseBinInitFile\"=dword:00000003\n"
           "\"AllowReset\"=dword:00000004\n"
           "\"AttachedTo\"=\"COM2\"\n"
           "\"SuspendSetting\"=hex:01,00\n"
           "\"LowPowerSetting\"=hex:05,01\n");
  std::unique_ptr<DeviceConfig> config = Load();
  ASSERT_TRUE(m_loaded);
  // Reads through the base class to show that these values are available to code that knows only
  // ConfigSource.
  const ConfigSource& source = *config;
  EXPECT_STREQ(source.DriverDesc(), "Corvane FLEX Receiver");
  EXPECT_EQ(source.CreatePacketLog(), 1u);
  EXPECT_EQ(source.ReplayPacketLog(), 2u);
  EXPECT_STREQ(source.PacketLogPath(), "C:\\logs\\x.pkt");
  EXPECT_STREQ(source.HelpPath(), "C:\\help\\r.hlp>main");
  // The device key is the path below ENUM, not the full path.
  EXPECT_STREQ(source.DeviceKey(), "SERENUM\\CVN0001\\ACPI&PNP0501&1");
  EXPECT_EQ(config->UseBinInitFile(), 3u);
  EXPECT_EQ(config->AllowReset(), 4u);
  EXPECT_STREQ(config->PortName(), "COM2");
  // Binary data is taken low byte first: 01,00 is 1, and 05,01 on the next line is 0x105.
  EXPECT_EQ(config->SuspendSetting(), 1u);
  EXPECT_EQ(config->LowPowerSetting(), 0x105u);
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(DeviceConfigTest, EnumSearchOnWindows95) {
  struct Case {
    const char* what;
    std::string enum_text;
    bool loads;
    const char* device_key;
  };
  // DRIVER must be plain text; the same characters stored as binary or expandable text do not
  // match. Just the third level below ENUM is examined, so a DRIVER value on Root\Wireless itself
  // is ignored.
  const Case cases[] = {
      {"case of DRIVER ignored", "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=\"WIRELESS\\\\0000\"\n",
       true, "Root\\Wireless\\0000"},
      {"DRIVER of binary type", "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=hex:57,69,72,65,6c,65,"
                                "73,73,5c,30,30,30,30,00\n",
       false, ""},
      {"DRIVER as expandable text", "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=hex(2):57,69,72,65,"
                                    "6c,65,73,73,5c,30,30,30,30,00\n",
       false, ""},
      {"DRIVER names another class key", "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=\"Wireless\\\\0001\"\n",
       false, ""},
      {"only instances count", "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless]\n\"DRIVER\"=\"Wireless\\\\0000\"\n", false,
       ""},
      {"no ENUM branch", "", false, ""},
      {"first match wins",
       "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Other\\0000]\n\"DRIVER\"=\"Ports\\\\0000\"\n"
       "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0001]\n\"DRIVER\"=\"wireless\\\\0000\"\n"
       "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0002]\n\"DRIVER\"=\"Wireless\\\\0000\"\n",
       true, "Root\\Wireless\\0001"},
  };
  for (const Case& c : cases) {
    // The class key is present in each case, so a load that fails does so because of the ENUM
    // search.
    Registry(c.enum_text + kClass95 + "\"AttachedTo\"=\"COM1\"\n");
    std::unique_ptr<DeviceConfig> config = Load();
    EXPECT_EQ(m_loaded, c.loads) << c.what;
    EXPECT_STREQ(config->DeviceKey(), c.device_key) << c.what;
    // Finding no device is an ordinary result and shows no message, unlike an error during the
    // walk.
    EXPECT_TRUE(m_boxes.empty()) << c.what;
  }
}

TEST_F(DeviceConfigTest, DriverIsReadUpTo128Bytes) {
  // "Wireless\" is 9 characters, so `length` is the length of the whole name. With its terminating
  // null, 127 characters fill the 128 bytes exactly and 128 are one too many.
  for (std::size_t length : {127u, 128u}) {
    const std::string name = "Wireless\\" + std::string(length - 9, 'x');
    // The class key is created under the long name as well, so the longer case can fail only on
    // reading DRIVER.
    Registry("[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=\"Wireless\\\\" +
             std::string(length - 9, 'x') + "\"\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\" +
             name + "]\n");
    std::unique_ptr<DeviceConfig> config = Load(name.c_str());
    EXPECT_EQ(m_loaded, length == 127) << length;
  }
}

// The port comes from AttachedTo, then from PORTNAME of the parent port, and is otherwise empty.
TEST_F(DeviceConfigTest, PortOnWindows95) {
  struct Case {
    const char* what;
    std::string class_values;
    std::string port_node;
    const char* port;
  };
  // A port name has room for 8 characters and a null. A longer AttachedTo counts as absent, so
  // "COM123456" falls through to COM3. AttachedTo may have any type and may lack its null if 8
  // bytes or fewer remain, whereas PORTNAME must be text.
  const Case cases[] = {
      {"AttachedTo", "\"AttachedTo\"=\"COM2\"\n", kPortNode, "COM2"},
      {"parent port's PORTNAME", "", kPortNode, "COM3"},
      {"eight characters fit", "\"AttachedTo\"=\"COM12345\"\n", kPortNode, "COM12345"},
      {"nine characters do not", "\"AttachedTo\"=\"COM123456\"\n", kPortNode, "COM3"},
      {"no parent port", "", "", ""},
      {"PORTNAME of binary type", "", "[HKEY_LOCAL_MACHINE\\ENUM\\ACPI\\PNP0501\\1]\n\"PORTNAME\"=hex:43,4f,4d,33,00\n",
       ""},
      {"PORTNAME too long", "", "[HKEY_LOCAL_MACHINE\\ENUM\\ACPI\\PNP0501\\1]\n\"PORTNAME\"=\"COM123456\"\n", ""},
      {"AttachedTo of any type", "\"AttachedTo\"=hex:43,4f,4d,34,00\n", kPortNode, "COM4"},
      {"AttachedTo without its terminator", "\"AttachedTo\"=hex(1):43,4f,4d,34\n", kPortNode, "COM4"},
      {"nine bytes without a terminator", "\"AttachedTo\"=hex(1):43,4f,4d,31,32,33,34,35,36\n", kPortNode, "COM3"},
  };
  for (const Case& c : cases) {
    Registry(kInstance + c.port_node + kClass95 + c.class_values);
    std::unique_ptr<DeviceConfig> config = Load();
    // A missing port does not make Load fail; callers see an empty name.
    ASSERT_TRUE(m_loaded) << c.what;
    EXPECT_STREQ(config->PortName(), c.port) << c.what;
  }
}

TEST_F(DeviceConfigTest, WindowsNtHasNoEnumSearch) {
  // Must precede Load, which chooses the registry branch by the reported platform.
  winplat::SetReportedPlatform(winplat::ReportedPlatform::WindowsNT);
  struct Case {
    const char* what;
    std::string text;
    bool loads;
    const char* port;
  };
  // The second case has both the device instance and its parent port, and still yields no port: on
  // NT, AttachedTo is the only source.
  const Case cases[] = {
      {"class key under Services", std::string(kClassNt) + "\"AttachedTo\"=\"COM5\"\n", true, "COM5"},
      {"no parent port lookup", std::string(kInstance) + kPortNode + kClassNt, true, ""},
      {"the 95 class branch is not read", std::string(kInstance) + kClass95 + "\"AttachedTo\"=\"COM5\"\n", false, ""},
  };
  for (const Case& c : cases) {
    Registry(c.text);
    std::unique_ptr<DeviceConfig> config = Load();
    EXPECT_EQ(m_loaded, c.loads) << c.what;
    // Empty even after a successful load, since the device key is a product of the ENUM search.
    EXPECT_STREQ(config->DeviceKey(), "") << c.what;
    EXPECT_STREQ(config->PortName(), c.port) << c.what;
  }
}

TEST_F(DeviceConfigTest, NumbersAreUpToFourBytesOfAnyType) {
  struct Case {
    const char* data;
    DWORD expected;
  };
  // Fewer than four bytes fill the low end, so 01,00 is 1 and ff is 0xff. Five bytes are not taken
  // at all and leave 0. The text "1" is the bytes 31 and 00, hence 0x31.
  const Case cases[] = {
      {"dword:12345678", 0x12345678u}, {"hex:01,00", 1u},        {"hex:ff", 0xffu},
      {"hex:01,02,03,04,05", 0u},      {"\"1\"", 0x31u},         {"hex:", 0u},
  };
  for (const Case& c : cases) {
    // The same data goes into two values, to show that they follow the same rule.
    Registry(std::string(kInstance) + kClass95 + "\"SuspendSetting\"=" + c.data + "\n\"AllowReset\"=" + c.data +
             "\n");
    std::unique_ptr<DeviceConfig> config = Load();
    ASSERT_TRUE(m_loaded) << c.data;
    EXPECT_EQ(config->SuspendSetting(), c.expected) << c.data;
    EXPECT_EQ(config->AllowReset(), c.expected) << c.data;
  }
}

TEST_F(DeviceConfigTest, TextsLongerThanTheirFieldAreNotTaken) {
  const std::string fits(63, 'd');
  // Each text sits at a limit: 63 characters fit DriverDesc, while 280 for PacketLogPath and 260
  // for HelpPath are one too many. The second half of the test reverses this with 64, 279 and 259.
  Registry(std::string(kInstance) + kClass95 + "\"DriverDesc\"=\"" + fits + "\"\n\"PacketLogPath\"=\"" +
           std::string(280, 'p') + "\"\n\"HelpPath\"=\"" + std::string(260, 'h') + "\"\n");
  std::unique_ptr<DeviceConfig> config = Load();
  ASSERT_TRUE(m_loaded);
  EXPECT_EQ(config->DriverDesc(), fits);
  EXPECT_EQ(std::string(config->PacketLogPath()), ProgramDirectory() + "recvdev.pkt") << "the default stays";
  // The preferences library is not on the search path here, so there is no preset to fall back on.
  EXPECT_STREQ(config->HelpPath(), "");

  Registry(std::string(kInstance) + kClass95 + "\"DriverDesc\"=\"" + std::string(64, 'd') + "\"\n\"PacketLogPath\"=\"" +
           std::string(279, 'p') + "\"\n\"HelpPath\"=\"" + std::string(259, 'h') + "\"\n");
  // Load builds a new object, so the empty DriverDesc is not a leftover from the first half.
  config = Load();
  EXPECT_STREQ(config->DriverDesc(), "");
  EXPECT_EQ(config->PacketLogPath(), std::string(279, 'p'));
  EXPECT_EQ(config->HelpPath(), std::string(259, 'h'));
}

TEST_F(DeviceConfigTest, DefaultPacketLogAndHelpPath) {
  struct Case {
    const char* what;
    bool library;
    const char* db_path;  // null: the library returns null
    std::string help_value;
    std::string expected_help;
  };
  // Named variables because the cases keep only the c_str() pointers; the strings must live as
  // long as the loop.
  const std::string longest(260, 'x');
  const std::string too_long = longest + "y";
  // The help preset is the directory plus an 18-character ending. With 260 characters of directory
  // it reaches 278, more than the 259 that a HelpPath value may have, so the preset is not bound
  // by that limit.
  const Case cases[] = {
      {"no cvnprefs.dll", false, "/db", "", ""},
      {"directory from GetCVLDbPath", true, "/srv/corvane", "", "/srv/corvane\\Corvane.hlp>HowTo"},
      {"260 characters are enough", true, longest.c_str(), "", longest + "\\Corvane.hlp>HowTo"},
      {"261 are too many", true, too_long.c_str(), "", ""},
      {"a null directory", true, nullptr, "", ""},
      {"the library throws", true, "!throw", "", ""},
      {"HelpPath replaces the preset", true, "/srv/corvane", "\"HelpPath\"=\"mine.hlp\"\n", "mine.hlp"},
  };
  for (const Case& c : cases) {
    // The variables outlive a loop round, so each case sets or clears both of them. Without the
    // stub's directory on the library path, cvnprefs.dll is not found.
    if (c.library) {
      ::setenv("WINPLAT_LIBRARY_PATH", CVNPREFS_STUB_DIR, 1);
    } else {
      ::unsetenv("WINPLAT_LIBRARY_PATH");
    }
    if (c.db_path != nullptr) {
      ::setenv("CVNPREFS_STUB_DB_PATH", c.db_path, 1);
    } else {
      ::unsetenv("CVNPREFS_STUB_DB_PATH");
    }
    Registry(std::string(kInstance) + kClass95 + c.help_value);
    std::unique_ptr<DeviceConfig> config = Load();
    // A missing library, a null directory and an exception from the library cost only the help
    // preset; the load itself succeeds.
    ASSERT_TRUE(m_loaded) << c.what;
    EXPECT_EQ(std::string(config->PacketLogPath()), ProgramDirectory() + "recvdev.pkt") << c.what;
    EXPECT_EQ(std::string(config->HelpPath()), c.expected_help) << c.what;
  }
}

TEST_F(DeviceConfigTest, WithoutStringZeroNeitherPresetIsMade) {
  ::setenv("WINPLAT_LIBRARY_PATH", CVNPREFS_STUB_DIR, 1);
  ::setenv("CVNPREFS_STUB_DB_PATH", "/srv/corvane", 1);
  Registry(std::string(kInstance) + kClass95);
  // The stub library has no string table.
  HMODULE stub = LoadLibraryA("cvnprefs.dll");
  ASSERT_NE(stub, nullptr);
  // Given the stub as its module, the configuration cannot find string 0. The help path stays
  // empty too, although the library and its directory are available.
  DeviceConfig config(stub);
  EXPECT_TRUE(config.Load(kClassKey));
  EXPECT_STREQ(config.PacketLogPath(), "");
  EXPECT_STREQ(config.HelpPath(), "");
  FreeLibrary(stub);
}

TEST_F(DeviceConfigTest, LoadFailures) {
  Registry(std::string(kInstance) + kClass95);
  std::unique_ptr<DeviceConfig> config = Load(nullptr);
  EXPECT_FALSE(m_loaded) << "null name";
  // Neither a class key nor a DRIVER value has this name.
  config = Load("Wireless\\0001");
  EXPECT_FALSE(m_loaded) << "no such class key";

  Registry(kInstance);
  config = Load();
  EXPECT_FALSE(m_loaded) << "an ENUM entry but no class key";

  // A registry that cannot be read finds nothing, silently.
  WriteText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\ENUM\n");
  config = Load();
  EXPECT_FALSE(m_loaded);
  // Each Load overwrites m_boxes, so this covers the unreadable registry only.
  EXPECT_TRUE(m_boxes.empty());
}

// The key path has 150 + 1 + 60 = 211 characters. The registry also holds an instance that would
// match, and Load still fails: an error ends the search instead of being skipped.
TEST_F(DeviceConfigTest, RegistryErrorDuringTheWalkShowsRegenumFailure) {
  // The second enumerator's path does not fit the 201-byte walk buffer.
  Registry("[HKEY_LOCAL_MACHINE\\ENUM\\" + std::string(150, 'E') + "\\" + std::string(60, 'D') + "\\0000]\n" +
           kInstance + kClass95);
  std::unique_ptr<DeviceConfig> config = Load();
  EXPECT_FALSE(m_loaded);
  // Must be an ASSERT, since the lines below index the first box.
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Regenum Failure");
  EXPECT_EQ(m_boxes[0].caption, "recvdev");
  EXPECT_EQ(m_boxes[0].type, MB_OK | MB_SETFOREGROUND);
  EXPECT_STREQ(config->DeviceKey(), "");
}

// Ties the sample registry file to the code: whoever changes a value in the sample has to change
// the expectation here.
TEST_F(DeviceConfigTest, TheSampleRegistryConfiguresOneReceiver) {
  // The sample is copied into the test's own registry file. WriteText is used because Registry
  // would put its header in front.
  WriteText(ReadText(RECVDEV_SAMPLE_REGISTRY));
  std::unique_ptr<DeviceConfig> config = Load();
  ASSERT_TRUE(m_loaded);
  EXPECT_STREQ(config->DeviceKey(), "Root\\Wireless\\0000");
  EXPECT_STREQ(config->DriverDesc(), "Corvane FLEX Receiver");
  EXPECT_STREQ(config->PortName(), "COM1");
  EXPECT_EQ(config->SuspendSetting(), 1u);
  EXPECT_EQ(config->LowPowerSetting(), 0u);
  EXPECT_EQ(config->AllowReset(), 1u);
  EXPECT_EQ(config->ReplayPacketLog(), 0u);
  EXPECT_EQ(std::string(config->PacketLogPath()), ProgramDirectory() + "recvdev.pkt");
}

}  // namespace

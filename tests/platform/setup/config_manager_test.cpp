// Tests of device nodes: locate, read and write values of either key, create and remove, and the service entry.
#include <winplat/registry.h>
#include <winplat/setup.h>

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The receiver's "DRIVER" value names its software key below Services\Class, while the port has no
// such value and so no software key. Backslashes inside a quoted value are escaped once for C++
// and once for the registry text, so four of them here stand for one.
constexpr char kNodes[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n"
    "\"DRIVER\"=\"Wireless\\\\0000\"\n"
    "\"Class\"=\"Wireless\"\n"
    "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Ports\\0000]\n"
    "\"PortName\"=\"COM3\"\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n"
    "\"AttachedTo\"=\"COM2\"\n"
    "\"SuspendSetting\"=hex:01,00\n";

class ConfigManager : public TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    WriteText(kNodes);
  }
  // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. After
  // a failure the node is 0, which later calls refuse with CR_NO_SUCH_DEVNODE.
  DEVNODE Locate(const char* id) {
    DEVNODE node = 0;
    EXPECT_EQ(CmLocateDevnode(&node, id, 0), CR_SUCCESS) << id;
    return node;
  }
};

TEST_F(ConfigManager, LocateIsCaseBlindAndStable) {
  DEVNODE receiver = Locate("Root\\Wireless\\0000");
  EXPECT_NE(receiver, 0u);
  EXPECT_EQ(Locate("ROOT\\wireless\\0000"), receiver);
  DEVNODE port = Locate("Root\\Ports\\0000");
  EXPECT_NE(port, receiver);
  char id[64] = {};
  // The ID as the registry spells it, whatever the caller wrote.
  ASSERT_EQ(CmGetDeviceId(Locate("root\\PORTS\\0000"), id, sizeof(id)), CR_SUCCESS);
  EXPECT_STREQ(id, "Root\\Ports\\0000");
  // Five bytes cannot hold "Root\Ports\0000", which needs 15 with its zero.
  EXPECT_EQ(CmGetDeviceId(port, id, 5), CR_BUFFER_SMALL);
  EXPECT_EQ(CmGetDeviceId(0, id, sizeof(id)), CR_NO_SUCH_DEVNODE);

  struct Case {
    const char* id;
    ULONG flags;
    CONFIGRET result;
  };
  // An ID has exactly three parts, none of them empty. A well-formed ID that is absent gives
  // CR_NO_SUCH_DEVNODE, a wrong shape gives CR_INVALID_DEVICE_ID, and nonzero flags are refused
  // even for a node that exists.
  const Case cases[] = {
      {"Root\\Wireless\\0001", 0, CR_NO_SUCH_DEVNODE},
      {"Root\\Wireless", 0, CR_INVALID_DEVICE_ID},
      {"Root\\Wireless\\0000\\x", 0, CR_INVALID_DEVICE_ID},
      {"\\Wireless\\0000", 0, CR_INVALID_DEVICE_ID},
      {"Root\\\\0000", 0, CR_INVALID_DEVICE_ID},
      {"", 0, CR_INVALID_DEVICE_ID},
      {"Root\\Wireless\\0000", 1, CR_INVALID_FLAG},
  };
  for (const Case& c : cases) {
    // Starting at 99 proves that a failed call sets the node to 0 and does not just leave it
    // alone.
    DEVNODE node = 99;
    EXPECT_EQ(CmLocateDevnode(&node, c.id, c.flags), c.result) << c.id;
    EXPECT_EQ(node, 0u) << c.id;
  }
  EXPECT_EQ(CmLocateDevnode(nullptr, "Root\\Ports\\0000", 0), CR_INVALID_POINTER);
}

TEST_F(ConfigManager, ReadsEitherKeyWithTheResultCodes) {
  DEVNODE receiver = Locate("Root\\Wireless\\0000");
  DEVNODE port = Locate("Root\\Ports\\0000");
  struct Case {
    DEVNODE node;
    const char* name;
    ULONG type;
    ULONG size;
    ULONG flags;
    CONFIGRET result;
    // Success gives the bytes copied and CR_BUFFER_SMALL the bytes needed, so "COM2" in a buffer
    // of 4 reports 5. The other failures leave the caller's number as it was.
    ULONG length;  // *length afterwards
    const char* data;
  };
  // REG_NONE as the wanted type accepts a value of any type; another type must match the stored
  // one. "AttachedTo" is found through the software flag only and "DRIVER" through the hardware
  // flag, whose 14 bytes are 13 characters and the zero.
  const Case cases[] = {
      {receiver, "AttachedTo", REG_SZ, 6, CM_REGISTRY_SOFTWARE, CR_SUCCESS, 5, "COM2"},
      {receiver, "ATTACHEDTO", REG_NONE, 6, CM_REGISTRY_SOFTWARE, CR_SUCCESS, 5, "COM2"},
      {receiver, "SuspendSetting", REG_BINARY, 2, CM_REGISTRY_SOFTWARE, CR_SUCCESS, 2, "\x01"},
      {receiver, "AttachedTo", REG_SZ, 4, CM_REGISTRY_SOFTWARE, CR_BUFFER_SMALL, 5, ""},
      {receiver, "AttachedTo", REG_BINARY, 6, CM_REGISTRY_SOFTWARE, CR_WRONG_TYPE, 6, ""},
      {receiver, "Missing", REG_SZ, 6, CM_REGISTRY_SOFTWARE, CR_NO_SUCH_VALUE, 6, ""},
      {receiver, "AttachedTo", REG_SZ, 6, CM_REGISTRY_HARDWARE, CR_NO_SUCH_VALUE, 6, ""},
      {receiver, "DRIVER", REG_SZ, 32, CM_REGISTRY_HARDWARE, CR_SUCCESS, 14, "Wireless\\0000"},
      {port, "PortName", REG_SZ, 6, CM_REGISTRY_HARDWARE, CR_SUCCESS, 5, "COM3"},
      {port, "PortName", REG_SZ, 6, CM_REGISTRY_SOFTWARE, CR_NO_SUCH_REGISTRY_KEY, 6, ""},
      {receiver, "AttachedTo", REG_SZ, 6, 2, CR_INVALID_FLAG, 6, ""},
      {12345, "AttachedTo", REG_SZ, 6, CM_REGISTRY_SOFTWARE, CR_NO_SUCH_DEVNODE, 6, ""},
      {0, "AttachedTo", REG_SZ, 6, CM_REGISTRY_SOFTWARE, CR_NO_SUCH_DEVNODE, 6, ""},
  };
  for (const Case& c : cases) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof(buffer));
    ULONG length = c.size;
    EXPECT_EQ(CmReadRegistryValue(c.node, nullptr, c.name, c.type, buffer, &length, c.flags), c.result) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    if (c.result == CR_SUCCESS) {
      // The bytes are compared by length because binary data may hold zeros. For "SuspendSetting"
      // the literal's own terminator serves as the second byte.
      EXPECT_EQ(std::memcmp(buffer, c.data, c.length), 0) << c.name;
    } else {
      EXPECT_EQ(buffer[0], 'x') << c.name << ": a failed read leaves the buffer alone";
    }
  }
  ULONG length = 4;
  // The flag 1 is valid here, so the refusal comes from the null name, and in the next call from
  // the null length.
  EXPECT_EQ(CmReadRegistryValue(receiver, nullptr, nullptr, REG_SZ, nullptr, &length, 1), CR_INVALID_POINTER);
  EXPECT_EQ(CmReadRegistryValue(receiver, nullptr, "AttachedTo", REG_SZ, nullptr, nullptr, 1), CR_INVALID_POINTER);
}

TEST_F(ConfigManager, WritesLandWhereReadsFindThem) {
  DEVNODE receiver = Locate("Root\\Wireless\\0000");
  const BYTE suspend[] = {0, 0};
  // A length of 4 leaves out the zero, as the installers do with this value.
  ASSERT_EQ(CmWriteRegistryValue(receiver, nullptr, "AttachedTo", REG_SZ, "COM7", 4, CM_REGISTRY_SOFTWARE), CR_SUCCESS);
  ASSERT_EQ(CmWriteRegistryValue(receiver, nullptr, "SuspendSetting", REG_BINARY, suspend, 2, CM_REGISTRY_SOFTWARE),
            CR_SUCCESS);
  // "Sub\Deeper" does not exist yet, so a write makes the path below the node's key. A read of a
  // missing subkey gives CR_NO_SUCH_REGISTRY_KEY instead, as "Nowhere" shows.
  ASSERT_EQ(CmWriteRegistryValue(receiver, "Sub\\Deeper", "Note", REG_SZ, "x", 2, CM_REGISTRY_HARDWARE), CR_SUCCESS);
  // The software key is the one "DRIVER" names, where the device module reads.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Wireless\\0000", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char port[16] = {};
  DWORD size = sizeof(port);
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "AttachedTo", nullptr, &type, reinterpret_cast<BYTE*>(port), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(port, "COM7");
  char note[4] = {};
  ULONG length = sizeof(note);
  EXPECT_EQ(CmReadRegistryValue(receiver, "sub\\DEEPER", "Note", REG_SZ, note, &length, 0), CR_SUCCESS);
  EXPECT_STREQ(note, "x");
  length = sizeof(note);
  EXPECT_EQ(CmReadRegistryValue(receiver, "Nowhere", "Note", REG_SZ, note, &length, 0), CR_NO_SUCH_REGISTRY_KEY);

  DEVNODE port_node = Locate("Root\\Ports\\0000");
  // Without a "DRIVER" value there is no software key to write to, and the call fails instead of
  // inventing one.
  EXPECT_EQ(CmWriteRegistryValue(port_node, nullptr, "X", REG_SZ, "1", 2, CM_REGISTRY_SOFTWARE),
            CR_NO_SUCH_REGISTRY_KEY);
  EXPECT_EQ(CmWriteRegistryValue(receiver, nullptr, nullptr, REG_SZ, "1", 2, 0), CR_INVALID_POINTER);
  EXPECT_EQ(CmWriteRegistryValue(receiver, nullptr, "X", REG_SZ, nullptr, 2, 0), CR_INVALID_POINTER);
}

TEST_F(ConfigManager, CreateAndRemoveNodes) {
  DEVNODE node = 0;
  ASSERT_EQ(CmCreateDevnode(&node, "SERENUM\\CVN0001\\Root&Ports&0000", 0), CR_SUCCESS);
  EXPECT_EQ(Locate("serenum\\cvn0001\\ROOT&PORTS&0000"), node);
  DEVNODE again = 0;
  // The ID differs from the first only in case, so it counts as the same node and is not made
  // twice.
  EXPECT_EQ(CmCreateDevnode(&again, "SERENUM\\CVN0001\\ROOT&PORTS&0000", 0), CR_ALREADY_SUCH_DEVNODE);
  EXPECT_EQ(CmCreateDevnode(&again, "SERENUM\\CVN0001", 0), CR_INVALID_DEVICE_ID);
  EXPECT_EQ(CmCreateDevnode(&again, "A\\B\\C", 4), CR_INVALID_FLAG);

  // Removal takes the software key that "DRIVER" names, and nothing else.
  DEVNODE receiver = Locate("Root\\Wireless\\0000");
  ASSERT_EQ(CmRemoveDevnode(receiver, 0), CR_SUCCESS);
  DEVNODE gone = 0;
  EXPECT_EQ(CmLocateDevnode(&gone, "Root\\Wireless\\0000", 0), CR_NO_SUCH_DEVNODE);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Wireless\\0000", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // The class key above the removed one must stay, since other devices may keep their software
  // keys there.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Wireless", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The removed node's number is no longer valid, so a second removal fails instead of hitting
  // some other node.
  EXPECT_EQ(CmRemoveDevnode(receiver, 0), CR_NO_SUCH_DEVNODE);
  // A stale handle never brings its node back.
  EXPECT_EQ(CmWriteRegistryValue(receiver, nullptr, "X", REG_SZ, "1", 2, CM_REGISTRY_HARDWARE), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "ENUM\\Root\\Wireless\\0000", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(Locate("Root\\Ports\\0000"), 0u);
}

TEST_F(ConfigManager, ServiceEntryByFunctionNumber) {
  EXPECT_EQ(GetVxdEntryPoint(0x0034), nullptr);
  EXPECT_EQ(GetVxdEntryPoint(0), nullptr);
  VXD_ENTRY entry = GetVxdEntryPoint(0x0033);
  ASSERT_NE(entry, nullptr);
  DEVNODE node = 0;
  // The first argument picks the function: 2 locates, 63 writes and 62 reads, with that function's
  // own arguments after it. Since the list varies with the number, nothing converts the arguments,
  // and each must be passed in its exact type.
  ASSERT_EQ(entry(2, &node, "Root\\Wireless\\0000", ULONG{0}), CR_SUCCESS);
  EXPECT_EQ(node, Locate("Root\\Wireless\\0000"));
  const BYTE low_power[] = {1, 0};
  ASSERT_EQ(entry(63, node, static_cast<LPCSTR>(nullptr), "LowPowerSetting", ULONG{REG_BINARY},
                  static_cast<LPCVOID>(low_power), ULONG{2}, ULONG{1}),
            CR_SUCCESS);
  BYTE read[2] = {};
  ULONG length = sizeof(read);
  ASSERT_EQ(entry(62, node, static_cast<LPCSTR>(nullptr), "LowPowerSetting", ULONG{REG_BINARY},
                  static_cast<LPVOID>(read), &length, ULONG{1}),
            CR_SUCCESS);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(read[0], 1);
  // One byte is too little for the two stored, so the length comes back as 2, just as from a
  // direct call.
  length = 1;
  EXPECT_EQ(entry(62, node, static_cast<LPCSTR>(nullptr), "LowPowerSetting", ULONG{REG_BINARY},
                  static_cast<LPVOID>(read), &length, ULONG{1}),
            CR_BUFFER_SMALL);
  EXPECT_EQ(length, 2u);
  // A function number that the entry does not serve gives a result code and needs no further
  // arguments.
  EXPECT_EQ(entry(3), CR_CALL_NOT_IMPLEMENTED);
}

}  // namespace

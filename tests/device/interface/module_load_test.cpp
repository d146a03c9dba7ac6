// The device module as a client loads it by name: a program that links only the platform.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/module.h>
#include <winplat/shmem.h>

#include <gtest/gtest.h>

namespace {

TEST(ModuleLoad, LoadedByNameExportsEveryEntryAndMapsItsBlock) {
  HMODULE module = LoadLibraryA("recvdev.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  for (const char* name :
       {"CreateWirelessDeviceContext", "DeleteDeviceContext", "RegisterCallback", "EscapeDeviceFunction",
        "GetDeviceProps", "CreateDeviceContext", "GetMaxSourceCount", "GetSourceCount", "GetFirstSourcePosition",
        "GetNextSourcePosition", "DeleteSourceAt", "AddSource", "GetSource", "DetectDevice",
        "DetectDeviceSerialNumber", "GetDeviceErrorString",
        // ReadMessage under the name that carries its signature.
        "_Z11ReadMessagejPvPjP20tagWIRELESS_MESSINFO"}) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
  EXPECT_EQ(GetProcAddress(module, "ReadMessage"), nullptr);
  // Internals stay inside the module.
  EXPECT_EQ(GetProcAddress(module, "_ZN7recvdev10ParsePnpIdEPKcS1_RNS_11PnpIdRecordE"), nullptr);
  // The load notification mapped the module's named block.
  HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "recvdevfilemap");
  ASSERT_NE(block, nullptr) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(block);
  // A second load is the same module; each load is one reference.
  HMODULE again = LoadLibraryA("recvdev.dll");
  EXPECT_EQ(again, module);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace

// The shared library itself: loaded at run time, its seven exports found by name and working.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pagestack/pagestack.h>
#include <winplat/base.h>

namespace {

TEST(StackLibrary, SevenExportsByName) {
  // Loaded by path at run time, so the test sees what the library really exports and not what a
  // linker would resolve.
  void* lib = dlopen(PAGESTACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // decltype takes the signature from the public header without calling or linking the function,
  // so a changed declaration changes these pointer types too.
  auto startup = reinterpret_cast<decltype(&CVFSStartup)>(dlsym(lib, "CVFSStartup"));
  auto shutdown = reinterpret_cast<decltype(&CVFSShutdown)>(dlsym(lib, "CVFSShutdown"));
  auto process = reinterpret_cast<decltype(&CVFSProcessPacket)>(dlsym(lib, "CVFSProcessPacket"));
  auto attrib = reinterpret_cast<decltype(&CVFSGetMsgAttrib)>(dlsym(lib, "CVFSGetMsgAttrib"));
  auto get = reinterpret_cast<decltype(&CVFSGetMsg)>(dlsym(lib, "CVFSGetMsg"));
  auto remove = reinterpret_cast<decltype(&CVFSDeleteMsg)>(dlsym(lib, "CVFSDeleteMsg"));
  auto text = reinterpret_cast<decltype(&CVFSGetErrorString)>(dlsym(lib, "CVFSGetErrorString"));
  // All seven are checked before the first call, since a missing name gives a null pointer.
  ASSERT_TRUE(startup && shutdown && process && attrib && get && remove && text);
  // Internals stay hidden.
  EXPECT_EQ(dlsym(lib, "_ZN9pagestack14CurrentDecoderEv"), nullptr);

  DWORD session = 0;
  ASSERT_TRUE(startup(&session, nullptr, 0));
  BYTE packet[4] = {0x80, 0x03, 0x00, 0x01};  // address 3, no vector: a complete message
  EXPECT_TRUE(process(session, packet));
  const BYTE id = 0;
  BYTE attr[14] = {};
  EXPECT_TRUE(attrib(session, &id, attr, 0));
  EXPECT_EQ(attr[12], 3);
  // A message without text can be fetched with no buffer at all.
  EXPECT_TRUE(get(session, &id, nullptr, 0, nullptr));
  EXPECT_TRUE(remove(session, &id));
  // The first delete ended the handle, so a second one must fail.
  EXPECT_FALSE(remove(session, &id));
  // Read directly after the failing call, before another call can replace the error.
  EXPECT_EQ(GetLastError(), CVFS_ERR_MESSAGE);
  char buffer[64];
  // The result counts the characters without the closing zero: 7 + 1 + 7 + 1 + 6 = 22.
  EXPECT_EQ(text(CVFS_ERR_MESSAGE, buffer, sizeof buffer), 22u);
  EXPECT_STREQ(buffer, "Invalid message handle");
  // The session ends before the library is unloaded, because the function pointers are useless
  // after dlclose.
  EXPECT_TRUE(shutdown(session));
  dlclose(lib);
}

}  // namespace

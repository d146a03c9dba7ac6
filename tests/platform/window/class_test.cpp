// Window classes: registration per module handle, lookup by name and atom, unregistration rules.
#include <winplat/base.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

namespace {

// Checks how window classes are registered, found and unregistered, using made-up module handles
// from Module. Register and Create wrap the API calls and leave the last error for the test to
// read. The tests unregister each class they register, after destroying its windows, so the names
// are free again when a test is repeated in the same process.
HINSTANCE Module(std::uintptr_t n) { return reinterpret_cast<HINSTANCE>(n); }

// The window procedure and the 4 extra bytes are fixed, so a test can recognise them in what
// GetClassInfoA reports. Returns 0 when registration is refused.
ATOM Register(const char* name, HINSTANCE instance, UINT style = 0) {
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = instance;
  wc.cbWndExtra = 4;
  wc.lpszClassName = name;
  return RegisterClassA(&wc);
}

// The name goes through unchanged, so it may also be an atom wrapped by MAKEINTATOM.
HWND Create(const char* name, HINSTANCE instance) {
  return CreateWindowExA(0, name, "", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
}

TEST(WindowClass, NamesArePerModuleAndCaseInsensitive) {
  ASSERT_NE(Register("CVWND00000", Module(0x1000)), 0);
  // Cleared first, so the code read afterwards can only come from the call under test.
  SetLastError(0);
  EXPECT_EQ(Register("cvwnd00000", Module(0x1000)), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_NE(Register("CVWND00000", Module(0x2000)), 0) << "another module may use the name";

  WNDCLASSA info{};
  // The third spelling of the name still finds the class, and only for the module that registered
  // it.
  ASSERT_TRUE(GetClassInfoA(Module(0x1000), "Cvwnd00000", &info));
  EXPECT_EQ(info.cbWndExtra, 4);
  EXPECT_EQ(info.lpfnWndProc, &DefWindowProcA);
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoA(Module(0x3000), "CVWND00000", &info));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(UnregisterClassA("CVWND00000", Module(0x1000)));
  EXPECT_TRUE(GetClassInfoA(Module(0x2000), "CVWND00000", &info)) << "the other module's class stays";
  EXPECT_TRUE(UnregisterClassA("CVWND00000", Module(0x2000)));
}

TEST(WindowClass, WindowsNeedTheirModulesClassUnlessItIsGlobal) {
  const ATOM atom = Register("Local", Module(0x1000));
  // CS_GLOBALCLASS is what later lets module 0x2000 create a "Shared" window from a class that
  // module 0x9000 registered.
  Register("Shared", Module(0x9000), CS_GLOBALCLASS);
  SetLastError(0);
  EXPECT_EQ(Create("Local", Module(0x2000)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  HWND by_name = Create("LOCAL", Module(0x1000));
  HWND by_atom = Create(MAKEINTATOM(atom), Module(0x1000));
  HWND global = Create("shared", Module(0x2000));
  EXPECT_NE(by_name, nullptr);
  EXPECT_NE(by_atom, nullptr);
  EXPECT_NE(global, nullptr);
  char name[32];
  // The returned length leaves out the terminator: 5 for "Local". A buffer of 3 holds two
  // characters and the terminator, so the next call gives 2 and "Lo".
  EXPECT_EQ(GetClassNameA(by_atom, name, sizeof name), 5);
  EXPECT_STREQ(name, "Local");
  EXPECT_EQ(GetClassNameA(by_atom, name, 3), 2) << "truncated and terminated";
  EXPECT_STREQ(name, "Lo");
  // The windows must go first, because a class that still has windows cannot be unregistered.
  DestroyWindow(by_name);
  DestroyWindow(by_atom);
  DestroyWindow(global);
  EXPECT_TRUE(UnregisterClassA("Local", Module(0x1000)));
  EXPECT_TRUE(UnregisterClassA("Shared", Module(0x9000)));
}

TEST(WindowClass, UnregisterRefusesWhileWindowsExistAndForgetsTheClassAfter) {
  Register("Counted", nullptr);
  HWND window = Create("Counted", nullptr);
  ASSERT_NE(window, nullptr);
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassA("Counted", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClassA("counted", nullptr));
  SetLastError(0);
  // The second attempt fails for a different reason than the first: the class is now unknown, not
  // in use.
  EXPECT_FALSE(UnregisterClassA("Counted", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_EQ(Create("Counted", nullptr), nullptr);
  // The same name can be registered again, as the window framework does
  // each time its first object is built.
  EXPECT_NE(Register("Counted", nullptr), 0);
  EXPECT_TRUE(UnregisterClassA("Counted", nullptr));
}

TEST(WindowClass, IncompleteRecordsAreRefused) {
  WNDCLASSA no_proc{};
  no_proc.lpszClassName = "NoProc";
  WNDCLASSA no_name{};
  no_name.lpfnWndProc = DefWindowProcA;
  WNDCLASSA negative{};
  negative.lpfnWndProc = DefWindowProcA;
  negative.lpszClassName = "Negative";
  // This record is otherwise complete, so the negative size alone must cause the refusal.
  negative.cbWndExtra = -1;
  // A null record is refused in the same way as an incomplete one, with ERROR_INVALID_PARAMETER.
  const WNDCLASSA* records[] = {nullptr, &no_proc, &no_name, &negative};
  for (const WNDCLASSA* wc : records) {
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

}  // namespace

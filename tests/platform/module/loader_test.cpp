// Tests of LoadLibraryA, FreeLibrary, GetProcAddress, GetModuleHandleA, GetModuleFileNameA.
#include <winplat/base.h>
#include <winplat/errors.h>
#include <winplat/module.h>
#include <winplat/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Checks the module loader with test libraries whose entry points call back into this program.
// WinplatTestRecordEntry appends each call to g_calls, and the tests compare that log with the
// loads and frees they made. LoaderTest empties the log before each of its tests, so the counts
// start at zero. The remaining tests cover name mapping, module file names, handles found from
// addresses, and the error mode.
struct EntryCall {
  HINSTANCE module;
  DWORD reason;
  std::string resource_name;  // text 0 as the entry point loaded it
};
// Has no lock, so entry points must not run at the same time, even when several threads load and
// free.
std::vector<EntryCall> g_calls;

}  // namespace

// Called by the test libraries' entry points.
extern "C" __attribute__((visibility("default"))) void WinplatTestRecordEntry(HINSTANCE module, DWORD reason,
                                                                              const char* name) {
  // The name is copied into a std::string, so the caller's buffer may go away afterwards; it must
  // not be null.
  g_calls.push_back({module, reason, name});
}

namespace {

using AnswerFn = int (*)();

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

// Mapping lowers the case, drops ".dll" and adds "lib" and ".so", while a name already ending in
// ".so" passes unchanged. A name with a directory separator or with nothing before the extension
// maps to an empty string.
TEST(LibraryName, MapsOriginalNamesCaseInsensitively) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"recvdev.dll", "librecvdev.so"}, {"RecvDev.DLL", "librecvdev.so"}, {"CVNPREFS", "libcvnprefs.so"},
      {"libx.so", "libx.so"},           {"a/b.dll", ""},                  {"..\\b.dll", ""},
      {"", ""},                         {".dll", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(winplat::MapLibraryFileName(c.name), c.file) << c.name;
  EXPECT_EQ(winplat::MapLibraryFileName(nullptr), "");
}

// Both loads reach one module whatever the spelling, so they share a handle and a reference count
// of 2. The entry point runs when the count leaves zero and when it returns there.
TEST_F(LoaderTest, EntryPointRunsOnFirstLoadAndLastFree) {
  HMODULE first = LoadLibraryA("Winplat_Test_Module.DLL");
  ASSERT_NE(first, nullptr) << GetLastError();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].module, first);
  EXPECT_EQ(g_calls[0].reason, DLL_PROCESS_ATTACH);
  EXPECT_EQ(g_calls[0].resource_name, "testmodule");  // its own resources, from inside the entry point

  HMODULE second = LoadLibraryA("winplat_test_module");
  EXPECT_EQ(second, first);
  EXPECT_EQ(GetModuleHandleA("WINPLAT_TEST_MODULE.dll"), first);
  // GetModuleHandleA adds no reference, so two FreeLibrary calls are enough to unload.
  EXPECT_EQ(g_calls.size(), 1u);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(g_calls.size(), 1u);  // one reference is left
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(first, "WinplatTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  EXPECT_TRUE(FreeLibrary(first));
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].reason, DLL_PROCESS_DETACH);
  EXPECT_EQ(g_calls[1].module, first);

  // The handle is stale now: nothing is reached through it.
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(first, "WinplatTestAnswer"), nullptr);
  EXPECT_EQ(GetModuleHandleA("winplat_test_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // Loading again attaches again, under a new handle.
  HMODULE again = LoadLibraryA("winplat_test_module.dll");
  ASSERT_NE(again, nullptr);
  // The new load gets a different handle, so a stale copy of the old one does not start working
  // again.
  EXPECT_NE(again, first);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[2].reason, DLL_PROCESS_ATTACH);
  EXPECT_TRUE(FreeLibrary(again));
}

// When the entry point refuses the attach, the loader still calls it with detach before unloading;
// hence two recorded calls for a load that returned null.
TEST_F(LoaderTest, FailedAttachUnloadsAndReports) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("winplat_test_failinit.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].reason, DLL_PROCESS_ATTACH);
  EXPECT_EQ(g_calls[1].reason, DLL_PROCESS_DETACH);
  EXPECT_EQ(GetModuleHandleA("winplat_test_failinit.dll"), nullptr);
}

TEST_F(LoaderTest, MissingLibrariesAndSymbols) {
  const char* bad_names[] = {"no_such_library.dll", "../lib/winplat_test_module.dll", "/tmp/x.dll", ""};
  for (const char* name : bad_names) {
    // Clearing the error each round keeps a value left by the previous name from satisfying the
    // check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << name;
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  HMODULE module = LoadLibraryA("winplat_test_module.dll");
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  SetLastError(0);
  // MAKEINTRESOURCEA(1) is the number 1 cast to a pointer, so it has to be recognised as an
  // ordinal before anything reads it as a string.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);  // ordinals are not kept
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // A symbol of the loading program is not an export of the library.
  EXPECT_EQ(GetProcAddress(module, "WinplatTestRecordEntry"), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x7770), "WinplatTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The system's symbol lookup on a library handle also searches that library's dependencies, so
// GetProcAddress has to reject a symbol found in another module. The dependent library links to
// the test module, which makes the difference visible.
TEST_F(LoaderTest, ExportsOfADependencyAreNotTheLibrarys) {
  HMODULE dependent = LoadLibraryA("winplat_test_dependent.dll");
  ASSERT_NE(dependent, nullptr) << GetLastError();
  // The dependency's entry point is not the dependent's: nothing ran.
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(GetProcAddress(dependent, "WinplatTestAnswer"), nullptr);
  auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(dependent, "WinplatTestDependentAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 43);
  // The dependency came in at load: it is found by name without a reference.
  HMODULE dependency = GetModuleHandleA("winplat_test_module.dll");
  ASSERT_NE(dependency, nullptr);
  EXPECT_NE(GetProcAddress(dependency, "WinplatTestAnswer"), nullptr);
  // Its resources are reached through its handle and through an address in it.
  char text[32];
  // The count leaves out the terminator: "testmodule" has 10 characters.
  EXPECT_EQ(LoadStringA(dependency, 0, text, sizeof(text)), 10);
  EXPECT_STREQ(text, "testmodule");
  using AddressFn = const void* (*)();
  auto address = reinterpret_cast<AddressFn>(GetProcAddress(dependency, "WinplatTestAddress"));
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(winplat::ModuleHandleFromAddress(address()), dependency);
  EXPECT_TRUE(FreeLibrary(dependent));
  // The dependency was never attached through LoadLibraryA, so unloading it brings no detach call
  // either.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(LoaderTest, ConcurrentLoadsKeepOneAttachPerFirstLoad) {
  // Two threads load, read a string and free, over and over; the entry point
  // must see attach and detach strictly alternating.
  std::atomic<int> failures{0};
  auto worker = [&failures] {
    for (int i = 0; i < 200; ++i) {
      HMODULE m = LoadLibraryA("winplat_test_module.dll");
      char text[32];
      if (!m || LoadStringA(m, 7, text, sizeof(text)) != 13 || !FreeLibrary(m)) ++failures;
    }
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_FALSE(g_calls.empty());
  // An even count means that the last attach was matched by a detach. The total varies from run to
  // run, since a load made while the other thread holds the module calls nothing.
  ASSERT_EQ(g_calls.size() % 2, 0u);
  for (std::size_t i = 0; i < g_calls.size(); ++i)
    EXPECT_EQ(g_calls[i].reason, i % 2 == 0 ? DLL_PROCESS_ATTACH : DLL_PROCESS_DETACH) << i;
  EXPECT_EQ(GetModuleHandleA("winplat_test_module.dll"), nullptr);
}

TEST_F(LoaderTest, SearchPathFromEnvironment) {
  // A copy of the library under another name, reachable only through the variable.
  char self[4096];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof(self)), 0u);
  std::string dir(self);
  // Cuts the program's own file name off, because the library directory is found relative to the
  // program.
  dir = dir.substr(0, dir.rfind('/'));
  const std::string lib = dir + "/../lib/libwinplat_test_module.so";
  const std::string extra = ::testing::TempDir() + "winplat_module_path_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + extra + "' && cp '" + lib + "' '" + extra + "/libcopied_module.so'").c_str()), 0);
  // Fails before the variable is set, which shows that the later success comes from the variable.
  EXPECT_EQ(LoadLibraryA("copied_module.dll"), nullptr);
  // The list is separated by colons; a missing directory and an empty entry must not stop the
  // search before the last one.
  ASSERT_EQ(setenv("WINPLAT_LIBRARY_PATH", ("/nonexistent::" + extra).c_str(), 1), 0);
  HMODULE module = LoadLibraryA("COPIED_MODULE.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  char path[4096];
  ASSERT_GT(GetModuleFileNameA(module, path, sizeof(path)), 0u);
  EXPECT_NE(std::string(path).find("libcopied_module.so"), std::string::npos) << path;
  EXPECT_TRUE(FreeLibrary(module));

  // A file of the right name that is not a library.
  {
    std::FILE* f = std::fopen((extra + "/libnot_a_library.so").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not an ELF file\n", f);
    // Closing flushes the buffered text, so the loader finds the content on disk and not an empty
    // file.
    std::fclose(f);
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("not_a_library.dll"), nullptr);
  // Here a file was found but could not be loaded, which is reported differently from a missing
  // one.
  EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
  // The environment belongs to the whole process, so the variable would otherwise affect later
  // tests.
  unsetenv("WINPLAT_LIBRARY_PATH");
  std::system(("rm -rf '" + extra + "'").c_str());
}

TEST(ModuleFileName, ProgramPathAndTruncation) {
  char full[4096];
  const DWORD n = GetModuleFileNameA(nullptr, full, sizeof(full));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(full));
  EXPECT_EQ(full[0], '/');
  EXPECT_NE(std::string(full).find("platform_module_tests"), std::string::npos);
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));
  char again[4096];
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), again, sizeof(again)), n);

  // Exactly fitting, one short, tiny and empty buffers.
  std::vector<char> buffer(n + 1, 'x');
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), n + 1), n);
  EXPECT_STREQ(buffer.data(), full);
  SetLastError(0);
  // A buffer of n bytes holds n - 1 characters and the terminator. The return value is then the
  // buffer size, so the error code is what tells truncation from success.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), n), n);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(buffer.data()), std::string(full, n - 1));
  char one[1] = {'x'};
  EXPECT_EQ(GetModuleFileNameA(nullptr, one, 1), 1u);
  EXPECT_EQ(one[0], '\0');
  SetLastError(0);
  // With size 0 there is no room even for the terminator, so nothing is written and the result is
  // 0.
  EXPECT_EQ(GetModuleFileNameA(nullptr, one, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(one[0], '\0');

  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x12340), full, sizeof(full)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleHandle, ProgramExportsAndAddresses) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  // The lookup depends on the function having default visibility and on the program exporting it
  // dynamically.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(program, "WinplatTestRecordEntry")),
            reinterpret_cast<void*>(&WinplatTestRecordEntry));
  EXPECT_EQ(winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&WinplatTestRecordEntry)), program);
  // The platform library itself is a module too, linked at start-up and never unloaded.
  HMODULE platform = GetModuleHandleA("winplat.dll");
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(winplat::ModuleHandleFromAddress(reinterpret_cast<const void*>(&LoadLibraryA)), platform);
  // FreeLibrary reports success, yet the module stays loaded under the same handle.
  EXPECT_TRUE(FreeLibrary(platform));
  EXPECT_EQ(GetModuleHandleA("winplat.dll"), platform);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("not_loaded_here.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Callers written for the original take a handle of 32 or less as a failed
// load, so no module handle is ever that small: not the first ones made.
TEST(ModuleHandle, EveryHandleIsAbove32) {
  HMODULE loaded = LoadLibraryA("Winplat_Test_Module.DLL");
  ASSERT_NE(loaded, nullptr) << GetLastError();
  const HMODULE handles[] = {GetModuleHandleA(nullptr), GetModuleHandleA("winplat.dll"), loaded};
  for (HMODULE handle : handles) EXPECT_GT(reinterpret_cast<std::uintptr_t>(handle), 32u);
  EXPECT_TRUE(FreeLibrary(loaded));
  // And a handle of that size is no module.
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(std::uintptr_t{16}), "WinplatTestAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  // The mode is process-wide, so the original is kept and put back by the last call.
  const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(original), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace

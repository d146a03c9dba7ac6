// Each of the three libraries loaded with a plain dlopen by a program that links none of them, while its threads run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using DWORD = std::uint32_t;
using BOOL = int;

// A thread that runs (with its own static TLS block already laid out) while the library is loaded.
class RunningThread {
 public:
  RunningThread() : thread_([this] {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return done_; });
    }) {}
  ~RunningThread() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

void* Load(const char* path) {
  dlerror();
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << path << ": " << dlerror();
  return library;
}

template <typename F>
F Symbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

TEST(LateDlopen, PlatformLoadsAndKeepsThreadValuesPerThread) {
  RunningThread running;
  void* library = Load(WINPLAT_LIBRARY);
  ASSERT_NE(library, nullptr);
  auto alloc = Symbol<DWORD (*)()>(library, "TlsAlloc");
  auto set = Symbol<BOOL (*)(DWORD, void*)>(library, "TlsSetValue");
  auto get = Symbol<void* (*)(DWORD)>(library, "TlsGetValue");
  auto free_index = Symbol<BOOL (*)(DWORD)>(library, "TlsFree");
  auto last_error = Symbol<DWORD (*)()>(library, "GetLastError");
  auto set_last_error = Symbol<void (*)(DWORD)>(library, "SetLastError");
  ASSERT_TRUE(alloc && set && get && free_index && last_error && set_last_error);

  set_last_error(1234);
  EXPECT_EQ(last_error(), 1234u);
  const DWORD index = alloc();
  ASSERT_NE(index, 0xFFFFFFFFu);
  int mine = 0;
  ASSERT_TRUE(set(index, &mine));
  EXPECT_EQ(get(index), &mine);
  // Another thread starts with nothing stored and its value stays its own; its storage goes with it.
  int theirs = 0;
  void* seen_first = &theirs;
  void* seen_after = nullptr;
  std::thread([&] {
    seen_first = get(index);
    set(index, &theirs);
    seen_after = get(index);
  }).join();
  EXPECT_EQ(seen_first, nullptr);
  EXPECT_EQ(seen_after, &theirs);
  EXPECT_EQ(get(index), &mine);
  EXPECT_TRUE(free_index(index));
}

TEST(LateDlopen, StackLoadsAndAnswers) {
  RunningThread running;
  void* library = Load(PAGESTACK_LIBRARY);
  ASSERT_NE(library, nullptr);
  auto text = Symbol<DWORD (*)(DWORD, char*, DWORD)>(library, "CVFSGetErrorString");
  ASSERT_NE(text, nullptr);
  char buffer[64] = {};
  text(0x20000003, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Library has not been started");
  // A session starts and stops on this thread.
  auto startup = Symbol<BOOL (*)(DWORD*, void*, std::uintptr_t)>(library, "CVFSStartup");
  auto shutdown = Symbol<BOOL (*)(DWORD)>(library, "CVFSShutdown");
  ASSERT_TRUE(startup && shutdown);
  DWORD session = 0;
  ASSERT_TRUE(startup(&session, nullptr, 0));
  EXPECT_TRUE(shutdown(session));
}

TEST(LateDlopen, DeviceModuleLoadsWithBothItsLibraries) {
  RunningThread running;
  void* library = Load(RECVDEV_LIBRARY);
  ASSERT_NE(library, nullptr);
  auto text = Symbol<int (*)(DWORD, char*, int)>(library, "GetDeviceErrorString");
  ASSERT_NE(text, nullptr);
  char buffer[64] = {};
  const int n = text(12345, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "General error #12345");
  EXPECT_EQ(n, static_cast<int>(std::strlen("General error #12345")));
  // Its dependencies came with it.
  EXPECT_NE(dlopen(WINPLAT_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_NE(dlopen(PAGESTACK_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace

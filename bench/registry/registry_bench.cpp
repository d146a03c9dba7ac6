// Costs of the registry file: a value read, a locked write, and loading a device's configuration.
#include <winplat/registry.h>

#ifdef BENCH_WITH_DEVICE_CONFIG
#include "config/device_config.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace recvdev;

namespace {

// A registry of `instances` ENUM entries, the last of which is the receiver,
// in a fresh temporary file that RECVDEV_REGISTRY points at.
class BenchRegistry {
 public:
  explicit BenchRegistry(int instances) {
    std::string pattern = (std::filesystem::temp_directory_path() / "regbench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    m_dir = pattern;
    std::ofstream out(m_dir / "registry.reg");
    out << "REGEDIT4\n";
    for (int i = 0; i + 1 < instances; ++i) {
      out << "\n[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Other" << i << "\\0000]\n\"DRIVER\"=\"Other\\\\" << i
          << "\"\n\"DeviceDesc\"=\"Some other device\"\n";
    }
    out << "\n[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n\"DRIVER\"=\"Wireless\\\\0000\"\n"
        << "\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n"
        << "\"DriverDesc\"=\"Corvane FLEX Receiver\"\n\"AttachedTo\"=\"COM1\"\n\"SuspendSetting\"=hex:01,00\n";
    ::setenv("RECVDEV_REGISTRY", (m_dir / "registry.reg").c_str(), 1);
  }
  ~BenchRegistry() {
    ::unsetenv("RECVDEV_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

 private:
  std::filesystem::path m_dir;
};

void BM_QueryValue(benchmark::State& state) {
  BenchRegistry registry(static_cast<int>(state.range(0)));
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Wireless\\0000", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    state.SkipWithError("open failed");
    return;
  }
  char port[9];
  for (auto _ : state) {
    DWORD size = sizeof(port);
    LONG error = RegQueryValueExA(key, "AttachedTo", nullptr, nullptr, reinterpret_cast<BYTE*>(port), &size);
    benchmark::DoNotOptimize(error);
  }
  RegCloseKey(key);
}
BENCHMARK(BM_QueryValue)->Arg(1)->Arg(100)->Arg(1000);

// Every write is a locked rewrite of the whole file with an fsync.
void BM_SetValue(benchmark::State& state) {
  BenchRegistry registry(static_cast<int>(state.range(0)));
  HKEY key = nullptr;
  RegCreateKeyA(HKEY_LOCAL_MACHINE, "Bench", &key);
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    LONG error = RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    benchmark::DoNotOptimize(error);
  }
  RegCloseKey(key);
}
BENCHMARK(BM_SetValue)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

#ifdef BENCH_WITH_DEVICE_CONFIG
// The ENUM walk reads the file once per key it visits.
void BM_DeviceConfigLoad(benchmark::State& state) {
  BenchRegistry registry(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DeviceConfig config;
    bool loaded = config.Load("Wireless\\0000");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_DeviceConfigLoad)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

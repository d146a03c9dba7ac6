// The web desktop chosen from the environment (WINPLAT_HOST=web[:ADDR:PORT]) or a program's --web option, loaded from its own library.
#include "shell/web_host_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace winplat {

namespace {

constexpr char kWebPrefix[] = "web";
constexpr char kLibraryName[] = "libwinplat_web.so";
constexpr char kFactoryName[] = "winplat_web_create_host";

using Factory = Host* (*)(const char* address, int port, char* error, std::size_t error_size);

// The directory of this library: the web library is built and installed
// beside it.
std::string LayerDirectory() {
  // dladdr looks up the module that contains this function's own address, so the answer follows
  // wherever that module was loaded from, not the working directory.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&LayerDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  // A path without a slash becomes ".", so the caller's joined path still holds a slash and dlopen
  // opens that file instead of searching the library path.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

bool ParseWebDesktopAddress(const std::string& text, WebDesktopAddress& address, std::string& error) {
  // Reset first, so empty text means the default address and a failed parse never leaves a
  // half-filled one.
  address = WebDesktopAddress{};
  if (text.empty()) return true;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    error = "\"" + text + "\" is not ADDRESS:PORT";
    return false;
  }
  const std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  char* end = nullptr;
  const unsigned long value = std::strtoul(port.c_str(), &end, 10);
  // strtoul alone is too lenient: it takes signs, wraps negative numbers and stops quietly at the
  // first non-digit, so "80x" would read as 80. A number too large for it comes back as ULONG_MAX
  // and fails the range test.
  if (port.empty() || *end != '\0' || value > 65535 || port[0] == '-' || port[0] == '+') {
    error = "\"" + port + "\" is not a port (0 to 65535)";
    return false;
  }
  // Message texts are private and the page can reset the receiver: only
  // this machine may reach it (another one through an SSH tunnel).
  if (host != "127.0.0.1") {
    error = "the web desktop listens on 127.0.0.1 only, not \"" + host + "\"";
    return false;
  }
  address.host = host;
  address.port = static_cast<int>(value);
  return true;
}

bool ParseWebHostVariable(const char* value, WebDesktopAddress& address, std::string& error) {
  // Returns false with `error` untouched, which is how HostFromEnvironment tells a value that
  // isn't for the web desktop from a malformed one.
  if (value == nullptr || std::strncmp(value, kWebPrefix, sizeof kWebPrefix - 1) != 0) return false;
  const char* rest = value + sizeof kWebPrefix - 1;
  if (*rest == '\0') {
    address = WebDesktopAddress{};
    return true;
  }
  // Only the prefix has matched so far, so a value such as "website" ends up here.
  if (*rest != ':') {
    error = std::string("WINPLAT_HOST must be web or web:127.0.0.1:PORT, not \"") + value + "\"";
    return false;
  }
  return ParseWebDesktopAddress(rest + 1, address, error);
}

std::shared_ptr<Host> HostFromEnvironment() {
  const char* value = std::getenv("WINPLAT_HOST");
  if (value == nullptr || *value == '\0') return nullptr;
  WebDesktopAddress address;
  std::string error;
  if (!ParseWebHostVariable(value, address, error)) {
    if (error.empty()) error = std::string("unknown WINPLAT_HOST \"") + value + "\"";
    std::fprintf(stderr, "winplat: %s; using the default host\n", error.c_str());
    return nullptr;
  }
  const std::string path = LayerDirectory() + "/" + kLibraryName;
  // RTLD_NOW makes unresolved symbols fail here, where the default host can still be used, instead
  // of at a later call. RTLD_LOCAL keeps the library's symbols out of later lookups by other
  // libraries.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "winplat: cannot load the web desktop (%s); using the default host\n", dlerror());
    return nullptr;
  }
  auto factory = reinterpret_cast<Factory>(dlsym(library, kFactoryName));
  if (factory == nullptr) {
    std::fprintf(stderr, "winplat: %s has no %s; using the default host\n", path.c_str(), kFactoryName);
    return nullptr;
  }
  // Zero-filled so the message below prints a terminated string even if the factory writes no
  // reason.
  char reason[256] = {};
  Host* host = factory(address.host.c_str(), address.port, reason, sizeof reason);
  if (host == nullptr) {
    std::fprintf(stderr, "winplat: the web desktop did not start (%s); using the default host\n", reason);
    return nullptr;
  }
  // The library stays loaded: the host's code lives in it.
  return std::shared_ptr<Host>(host);
}

// Hands the choice on through the environment, so it has to run before HostFromEnvironment reads
// the variable.
WebOption TakeWebDesktopOption(const char* argument, std::string& error) {
  if (argument == nullptr || std::strncmp(argument, "--web", 5) != 0) return WebOption::NotIt;
  const char* rest = argument + 5;
  if (*rest != '\0' && *rest != '=') return WebOption::NotIt;
  WebDesktopAddress address;
  // The parsed address is only a check and is dropped; HostFromEnvironment parses the text again.
  // A bad one leaves the environment unchanged.
  if (*rest == '=' && !ParseWebDesktopAddress(rest + 1, address, error)) return WebOption::Bad;
  const std::string value = *rest == '=' ? std::string(kWebPrefix) + ":" + (rest + 1) : std::string(kWebPrefix);
  setenv("WINPLAT_HOST", value.c_str(), 1);
  return WebOption::Taken;
}

}  // namespace winplat

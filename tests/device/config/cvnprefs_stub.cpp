// Stand-in for the client application's preferences library, for the configuration tests.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// The database directory comes from CVNPREFS_STUB_DB_PATH: unset gives null,
// "!throw" raises an exception as a failing library might.
extern "C" const char* GetCVLDbPath() {
  const char* path = std::getenv("CVNPREFS_STUB_DB_PATH");
  if (path != nullptr && std::strcmp(path, "!throw") == 0) throw std::runtime_error("preferences unavailable");
  return path;
}

// The 16-bit comm open and close: port ids over the port map, for setup code that asks which ports exist.
#include "comm/comm_port.h"
#include "comm/port_map.h"

#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/file.h>

#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace winplat {
namespace {

// A network port is held by its claim alone: connecting would make the
// open wait on a server that does not answer, and the caller only asks
// whether the port is there.
struct NetworkHold {
  std::string claim;
};
using OpenSlot = std::variant<std::monostate, HANDLE, NetworkHold>;

struct OpenCommTable {
  std::mutex mutex;
  std::vector<OpenSlot> slots;

  static OpenCommTable& Instance() {
    static OpenCommTable table;
    return table;
  }

  int Add(OpenSlot slot) {
    std::lock_guard<std::mutex> guard(mutex);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (std::holds_alternative<std::monostate>(slots[i])) {
        slots[i] = std::move(slot);
        return static_cast<int>(i);
      }
    }
    slots.push_back(std::move(slot));
    return static_cast<int>(slots.size() - 1);
  }

  OpenSlot Take(int id) {
    std::lock_guard<std::mutex> guard(mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= slots.size()) return {};
    return std::exchange(slots[static_cast<std::size_t>(id)], std::monostate{});
  }
};

// One table from the layer's error codes to the 16-bit results.
int OpenResultOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return IE_BADID;
    case ERROR_ACCESS_DENIED: return IE_OPEN;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_PARAMETER: return IE_MEMORY;
    case ERROR_BAD_PATHNAME:
    case ERROR_BADDB: return IE_DEFAULT;
    default: return IE_HARDWARE;
  }
}

constexpr UINT kMaxQueue = 0xFFFF;  // the 16-bit queue sizes

}  // namespace
}  // namespace winplat

extern "C" {

int OpenComm(LPCSTR name, UINT in_queue, UINT out_queue) {
  using namespace winplat;
  const int number = ComNumber(name);
  if (number == 0) return IE_BADID;
  if (in_queue == 0 || out_queue == 0 || in_queue > kMaxQueue || out_queue > kMaxQueue) return IE_MEMORY;
  PortTarget target;
  if (const DWORD error = LookupPortTarget(number, target); error != 0) return OpenResultOf(error);
  if (target.kind == PortKind::Rfc2217) {
    const std::string claim = target.Claim();
    if (const DWORD refused = ClaimPort(claim); refused != 0) return OpenResultOf(refused);
    return OpenCommTable::Instance().Add(NetworkHold{claim});
  }
  const std::string com = "COM" + std::to_string(number);
  HANDLE port = CreateFileA(com.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return OpenResultOf(GetLastError());
  if (!SetupComm(port, in_queue, out_queue)) {
    const DWORD error = GetLastError();
    CloseHandle(port);
    return OpenResultOf(error);
  }
  return OpenCommTable::Instance().Add(port);
}

int CloseComm(int id) {
  using namespace winplat;
  OpenSlot slot = OpenCommTable::Instance().Take(id);
  if (HANDLE* port = std::get_if<HANDLE>(&slot)) {
    CloseHandle(*port);
    return 0;
  }
  if (NetworkHold* hold = std::get_if<NetworkHold>(&slot)) {
    ReleasePort(hold->claim);
    return 0;
  }
  return IE_NOPEN;
}

}  // extern "C"

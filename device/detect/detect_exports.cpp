// The detection exports: DetectDevice (and its form with the serial number), which spares a port a running worker holds, and GetDeviceErrorString.
#include "detect/detection_codes.h"
#include "detect/pnp_detect.h"
#include "core/module_state.h"

#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/resource.h>

#include <cstdio>
#include <cstring>

using namespace recvdev;

namespace {

constexpr UINT kGeneralErrorText = 2;  // "General error #%lu"
constexpr int kGeneralBufferSize = 128;

}  // namespace

extern "C" {

int DetectDevice(const char* port_name) { return DetectDeviceSerialNumber(port_name, nullptr); }

int DetectDeviceSerialNumber(const char* port_name, DWORD* serial_number) {
  if (serial_number != nullptr) *serial_number = 0;
  if (port_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A library that the dynamic linker loaded had no load notification.
  module_state::EnsureAttached();
  // A port that a worker of some process holds is the receiver at work:
  // it is not touched, and the last-error value stays as it was.
  if (module_state::Block().HoldsPort(port_name)) return 1;
  DWORD serial = 0;
  const int found = ProbeReceiverPort(port_name, kReceiverManufacturer, kReceiverProduct, serial);
  if (serial_number != nullptr) *serial_number = serial;
  return found;
}

int GetDeviceErrorString(DWORD code, char* buffer, int buffer_size) {
  if (buffer == nullptr || buffer_size <= 0) return 0;
  module_state::EnsureAttached();
  const HINSTANCE module = module_state::Instance();
  buffer[0] = '\0';
  if (code >= kDetectCodeBase) {
    const UINT id = code - kDetectCodeBase + kDetectTextBase;
    const int length = LoadStringA(module, id, buffer, buffer_size);
    if (length > 0) return length;
  }
  char format[kGeneralBufferSize] = {};
  LoadStringA(module, kGeneralErrorText, format, kGeneralBufferSize);
  char text[kGeneralBufferSize] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, static_cast<unsigned long>(code));
#pragma GCC diagnostic pop
  const std::size_t length = strnlen(text, static_cast<std::size_t>(buffer_size) - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // extern "C"

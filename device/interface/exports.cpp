// The device module's exported functions: context creation and deletion, the device exports and the source exports.
#include "interface/device_context.h"
#include "core/module_state.h"

#include <recvdev/recvdev.h>
#include <winplat/shell.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

using namespace recvdev;

namespace {

// Turns client calls on an opaque handle into calls on the DeviceContext behind it.
// CreateWirelessDeviceContext builds and opens that object and passes its ownership to the client
// as the handle; DeleteDeviceContext closes and destroys it, and the exports used in between
// borrow it. The count of open contexts lives in module_state, so creation is refused until the
// earlier context is deleted. A null handle yields 50 before any access; any other value must come
// from a successful creation and not yet be deleted.
constexpr std::size_t kBoxTextSize = 512;
constexpr DWORD kEscapeActivityPulse = 0;

constexpr char kInitFailureFormat[] =
    "Could not initialize Corvane FLEX receiver error #%ld \n"
    "The card may not be configured correctly, or there may\n"
    "be a resource conflict with another device.  Please see\n"
    "the Windows 95 Hardware Conflict Troubleshooter in the\n"
    "online help for assistance with resolving the problem.\n"
    "You will need to restart Corvane Dudi! after resolving\n"
    "the conflict to reenable wireless communications.";

constexpr char kUpgradeText[] = "These drivers will not work the installed version of Corvane.  Please upgrade.";

DeviceContext* ContextOf(HWIRELESSCTX handle) { return static_cast<DeviceContext*>(handle); }

// Boxes raised on the client's thread come to the foreground; text 0 is
// their caption.
void ShowBox(const char* text) {
  // Attaching loads the caption text; CreateDeviceContext can get here without an earlier attach,
  // and the caption could then be empty.
  module_state::EnsureAttached();
  const std::string caption = module_state::BaseName();
  MessageBoxA(nullptr, text, caption.c_str(), MB_OK | MB_SETFOREGROUND);
}

}  // namespace

extern "C" {

LONG CreateWirelessDeviceContext(const char* class_key_name, HWIRELESSCTX* handle) {
  // Without a place for the handle the context could never be deleted.
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  *handle = nullptr;
  // A library that the dynamic linker loaded had no load notification.
  module_state::EnsureAttached();
  // A reference into the module's state, so the increment below is what later calls see. No lock
  // guards it here: create and delete on the client's one thread.
  int& open_contexts = module_state::OpenContextCount();
  if (open_contexts != 0) return RECVDEV_NOT_AVAILABLE;

  std::unique_ptr<DeviceContext> context;
  try {
    context = std::make_unique<DeviceContext>();
  } catch (const std::bad_alloc&) {
    return RECVDEV_START_FAILED;
  }
  // On failure Open has already undone its own steps, so no Close follows; the unique_ptr destroys
  // the object on return.
  const DWORD code = context->Open(class_key_name);
  if (code == 0) {
    *handle = context.release();
    ++open_contexts;
    return RECVDEV_OK;
  }
  // Code 10, such as for a rejected class key, is returned without a box; 13 shows "error #13"
  // first.
  if (code != static_cast<DWORD>(RECVDEV_NOT_AVAILABLE)) {
    char text[kBoxTextSize];
    std::snprintf(text, sizeof(text), kInitFailureFormat, static_cast<long>(code));
    ShowBox(text);
  }
  return static_cast<LONG>(code);
}

LONG DeleteDeviceContext(HWIRELESSCTX handle) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  DeviceContext* context = ContextOf(handle);
  // The destructor is defaulted and does not call Close, so the device and windows must be stopped
  // here first.
  context->Close();
  delete context;
  int& open_contexts = module_state::OpenContextCount();
  // Below zero the count would fail the != 0 test and block every later creation.
  if (open_contexts > 0) --open_contexts;
  return RECVDEV_OK;
}

LONG RegisterCallback(HWIRELESSCTX handle, WirelessCallback callback, DWORD_PTR value) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  ContextOf(handle)->SetCallback(callback, value);
  return RECVDEV_OK;
}

LONG EscapeDeviceFunction(HWIRELESSCTX handle, DWORD escape) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  if (escape != kEscapeActivityPulse) return RECVDEV_NOT_SUPPORTED;
  if (ReceiverDevice* device = ContextOf(handle)->Device()) device->Escape();
  return RECVDEV_OK;
}

LONG GetDeviceProps(HWIRELESSCTX handle, void* properties) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  // Only the serial number is ours; the rest of the record is the client's.
  if (properties != nullptr) {
    const DWORD serial_number = ContextOf(handle)->SerialNumber();
    // Writes bytes 8 to 11, so the client's record needs at least 12 bytes.
    std::memcpy(static_cast<BYTE*>(properties) + 8, &serial_number, sizeof(serial_number));
  }
  return RECVDEV_OK;
}

LONG CreateDeviceContext(DWORD /*ignored*/, HWIRELESSCTX* handle) {
  ShowBox(kUpgradeText);
  if (handle != nullptr) *handle = nullptr;
  return RECVDEV_NOT_SUPPORTED;
}

LONG GetMaxSourceCount(HWIRELESSCTX handle) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  return ContextOf(handle)->Messages().SourceCapacity();
}

LONG GetSourceCount(HWIRELESSCTX handle) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  // Counts and error codes share the return value; with slots 0 to 15 a count stays within 16 and
  // cannot be mistaken for 50.
  return ContextOf(handle)->Messages().SourceCount();
}

LONG GetFirstSourcePosition(HWIRELESSCTX handle, LONG* position) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  // Only the handle is checked at this level; the position pointer goes on as given and the
  // manager's result comes back unchanged.
  return ContextOf(handle)->Messages().FirstSourcePosition(position);
}

LONG GetNextSourcePosition(HWIRELESSCTX handle, LONG* position) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  return ContextOf(handle)->Messages().NextSourcePosition(position);
}

LONG DeleteSourceAt(HWIRELESSCTX handle, LONG position) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  return ContextOf(handle)->Messages().DeleteSourceAt(position);
}

LONG AddSource(HWIRELESSCTX handle, const tagWIRELESS_SOURCE* source) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  return ContextOf(handle)->Messages().AddSource(source);
}

LONG GetSource(HWIRELESSCTX handle, LONG position, tagWIRELESS_SOURCE* source) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  return ContextOf(handle)->Messages().GetSource(position, source);
}

LONG GetNetworkTime(HWIRELESSCTX handle, tagWIRELESS_NETWORK_TIME* time) {
  if (handle == nullptr) return RECVDEV_NULL_HANDLE;
  if (time == nullptr) return -1;
  recvdev::DeviceContext* context = ContextOf(handle);
  const recvdev::QueuedMessage* delivering = context->Notify().Delivering();
  const std::optional<recvdev::NetworkDateTime> now =
      delivering != nullptr ? delivering->NetworkTime() : context->Messages().NetworkTime();
  *time = tagWIRELESS_NETWORK_TIME{};
  time->size = sizeof(tagWIRELESS_NETWORK_TIME);
  if (!now) return -1;
  time->year = static_cast<WORD>(now->year);
  time->month = static_cast<WORD>(now->month);
  time->day = static_cast<WORD>(now->day);
  time->hour = static_cast<WORD>(now->hour);
  time->minute = static_cast<WORD>(now->minute);
  time->second = static_cast<WORD>(now->second);
  time->milliseconds = static_cast<WORD>(now->millisecond);
  return 0;
}

}  // extern "C"

tagWIRELESS_STATUS ReadMessage(DWORD /*reserved*/, void* /*buffer*/, DWORD* /*length*/,
                               tagWIRELESS_MESSINFO* /*info*/) {
  // No argument is read, so null pointers are accepted and the caller's length keeps its value.
  return WIRELESS_STATUS_NOT_SUPPORTED;
}

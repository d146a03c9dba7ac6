/* The device module's interface for client applications: exports, callback and records. C and
   C++ clients both include it (a C client needs only the platform's basic_types.h beside it). */
#pragma once

#ifdef __cplusplus
#include <winplat/types.h>
#else
#include <winplat/basic_types.h>
#endif

// How the declarations below read in each language, defined once: C has no enum base types, no
// typed constants and no extern "C".
#ifdef __cplusplus
#define RECVDEV_ENUM_BASE(type) : type
#define RECVDEV_CONSTANT(type, name, value) inline constexpr type name = value
#define RECVDEV_STATIC_ASSERT static_assert
#define RECVDEV_BEGIN_C extern "C" {
#define RECVDEV_END_C }
#else
#define RECVDEV_ENUM_BASE(type)
#define RECVDEV_CONSTANT(type, name, value) enum { name = value }
#define RECVDEV_STATIC_ASSERT _Static_assert
#define RECVDEV_BEGIN_C
#define RECVDEV_END_C
#endif

// Everything declared from here on is exported from librecvdev.so (the rest is hidden).
#pragma GCC visibility push(default)

// A client loads librecvdev.so (LoadLibraryA("recvdev.dll")), creates one
// context with CreateWirelessDeviceContext on a thread that runs a message
// loop, registers its callback, adds its sources, pumps messages on that
// thread, and deletes the context when done. The callback is called on that
// thread, from its message dispatch, once per message.
//
// Widths on this 64-bit platform: the context handle, the callback value and
// the two message arguments of the callback carry addresses and are
// pointer-sized; every field of the records stays 32-bit.

// The kind field of the message information record.
enum tagWIRELESS_KIND RECVDEV_ENUM_BASE(DWORD) {
  WIRELESS_KIND_OTHER = 0,
  WIRELESS_KIND_NUMERIC = 1,
  WIRELESS_KIND_ALPHANUMERIC = 2,
};

// The message information record that comes with each message (28 bytes).
typedef struct tagWIRELESS_MESSINFO {
  DWORD size;             // 28
  DWORD length;           // bytes in the text block
  DWORD kind;             // a tagWIRELESS_KIND
  DWORD source_primary;   // source identification: the source record's field 3...
  DWORD source_secondary; // ...and field 4
  DWORD error_indicator;  // codeword errors; 0xFFFF incomplete or damaged; 0 good
  DWORD reserved;         // 0
} tagWIRELESS_MESSINFO;
RECVDEV_STATIC_ASSERT(sizeof(tagWIRELESS_MESSINFO) == 28, "the record is 28 bytes");

// A source: one paging address the client wants, with its own data (20 bytes).
typedef struct tagWIRELESS_SOURCE {
  DWORD size;          // the list keeps what the client passes; 20 in empty slots
  DWORD client_data1;  // kept and returned unchanged
  DWORD primary;       // bits 0 to 20: the address programmed into the receiver
  DWORD secondary;     // bits 0 to 20
  DWORD client_data2;  // kept and returned unchanged
} tagWIRELESS_SOURCE;
RECVDEV_STATIC_ASSERT(sizeof(tagWIRELESS_SOURCE) == 20, "a source is 20 bytes");

// The paging network's own date and time (GetNetworkTime): its local time as
// the network sends it (no zone), seconds in steps of 7.5 s (20 bytes).
typedef struct tagWIRELESS_NETWORK_TIME {
  DWORD size;  // 20, set by GetNetworkTime
  WORD year;
  WORD month;  // 1 = January
  WORD day;
  WORD hour;
  WORD minute;
  WORD second;
  WORD milliseconds;
  WORD reserved;  // 0
} tagWIRELESS_NETWORK_TIME;
RECVDEV_STATIC_ASSERT(sizeof(tagWIRELESS_NETWORK_TIME) == 20, "the record is 20 bytes");

// Result of ReadMessage: that interface is not supported.
enum tagWIRELESS_STATUS RECVDEV_ENUM_BASE(DWORD) {
  WIRELESS_STATUS_OK = 0,
  WIRELESS_STATUS_NOT_SUPPORTED = 1,
};

// Opaque context handle: the address of the module's context object.
typedef void* HWIRELESSCTX;

// (callback value, event code 1, text block, record). The text block is not
// terminated; both blocks are freed when the callback returns, so a client
// that keeps them copies them.
typedef void (*WirelessCallback)(DWORD_PTR value, DWORD event, const BYTE* text,
                                 const tagWIRELESS_MESSINFO* info);

// Result codes of the context exports.
RECVDEV_CONSTANT(LONG, RECVDEV_OK, 0);
RECVDEV_CONSTANT(LONG, RECVDEV_NOT_SUPPORTED, 1);
RECVDEV_CONSTANT(LONG, RECVDEV_NOT_AVAILABLE, 10);  // a context is open, bad class key, or no receiver
RECVDEV_CONSTANT(LONG, RECVDEV_START_FAILED, 13);
RECVDEV_CONSTANT(LONG, RECVDEV_NULL_HANDLE, 50);

RECVDEV_BEGIN_C

// 0 and the handle; 10 or 13 and a null handle; 50 (nothing built) when
// `handle` itself is null.
LONG CreateWirelessDeviceContext(const char* class_key_name, HWIRELESSCTX* handle);
LONG DeleteDeviceContext(HWIRELESSCTX handle);
LONG RegisterCallback(HWIRELESSCTX handle, WirelessCallback callback, DWORD_PTR value);
LONG EscapeDeviceFunction(HWIRELESSCTX handle, DWORD escape);
// Writes the receiver's serial number at byte offset 8 of `properties`.
LONG GetDeviceProps(HWIRELESSCTX handle, void* properties);
// The older client interface: always refused with 1.
LONG CreateDeviceContext(DWORD ignored, HWIRELESSCTX* handle);

// Sources: 0 or -1 (50 for a null handle); positions are slot indexes 0 to 15.
LONG GetMaxSourceCount(HWIRELESSCTX handle);
LONG GetSourceCount(HWIRELESSCTX handle);
LONG GetFirstSourcePosition(HWIRELESSCTX handle, LONG* position);
LONG GetNextSourcePosition(HWIRELESSCTX handle, LONG* position);
LONG DeleteSourceAt(HWIRELESSCTX handle, LONG position);
LONG AddSource(HWIRELESSCTX handle, const tagWIRELESS_SOURCE* source);
LONG GetSource(HWIRELESSCTX handle, LONG position, tagWIRELESS_SOURCE* source);

// The network's date and time, from the date and time that the network
// broadcasts (block information words), counted on frame by frame. Called
// inside the callback: the time of the frame in which the message being
// delivered was finished; elsewhere: the time of the current frame. 0 and
// `time` filled; -1 when the network has sent no date and time yet (or
// `time` is null), `time` then all 0 but its size; 50 for a null handle.
// Context's thread.
LONG GetNetworkTime(HWIRELESSCTX handle, tagWIRELESS_NETWORK_TIME* time);

RECVDEV_END_C

#ifdef __cplusplus
// Exported under its C++ name, which encodes the signature. Always
// WIRELESS_STATUS_NOT_SUPPORTED; touches none of its arguments.
tagWIRELESS_STATUS ReadMessage(DWORD reserved, void* buffer, DWORD* length, tagWIRELESS_MESSINFO* info);
#endif

// Receiver detection. Both block for the whole sequence (about one second,
// up to about five) and may be called on any thread of any process.
RECVDEV_BEGIN_C

// 1 when the receiver answers on `port_name` ("COM1"), or when a running
// device context of any process holds that port (then the port is not
// touched and the last-error value is left as it was). 0 otherwise, with
// the reason in the last-error value: a detection code 0x20000000 + 0..14,
// or the system's code from opening the port.
int DetectDevice(const char* port_name);

// DetectDevice that also gives the receiver's serial number, for tools that
// show it: *serial_number is the number the receiver sent when it was
// probed, and 0 when detection failed or a running context holds the port
// (then nothing is read from it). `serial_number` may be null.
int DetectDeviceSerialNumber(const char* port_name, DWORD* serial_number);

// Writes the terminated text for `code` (a detection code's own text, or
// "General error #<code in decimal>") into `buffer` of `buffer_size`
// characters, terminator included, truncating it to fit. Returns the
// characters written without the terminator; 0 and nothing written for a
// null buffer or a size below 1.
int GetDeviceErrorString(DWORD code, char* buffer, int buffer_size);

RECVDEV_END_C

#pragma GCC visibility pop

#undef RECVDEV_ENUM_BASE
#undef RECVDEV_CONSTANT
#undef RECVDEV_STATIC_ASSERT
#undef RECVDEV_BEGIN_C
#undef RECVDEV_END_C

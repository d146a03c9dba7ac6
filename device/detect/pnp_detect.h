// Serial Plug and Play detection of the receiver on a port: the line sequence, the identification and the probe.
#pragma once

#include "detect/pnp_id.h"

#include <winplat/types.h>

namespace recvdev {

// All three block their caller for the whole sequence (about 0.8 s before
// the first read, up to 2 s more of polling, twice after a line error); every
// wait goes through the platform's clock, so inside a virtual-clock bubble
// they take no real time. No state is kept between calls; any thread.
// Results are 1 or 0, Win32 style, with the reason in the thread's
// last-error value (detection_codes.h, or a system code from the open).

// Runs the identification sequence on an open, non-overlapped port: DSR
// check, 1200 baud 7N1, DTR and RTS steps, then reads the string (the
// first read must hold its "(", up to ten more reads look for its ")") and
// parses it into `record`. Always sets the last-error value, 0 on success.
// DTR and RTS are left off whatever happens.
int ReadPnpId(HANDLE port, PnpIdRecord& record);

// Identifies the device on an open port: ReadPnpId, once more after a line
// error, then accepts a device whose driver-ID list names `manufacturer` +
// `product` (3 + 4 characters) or whose own codes equal them, byte for byte.
// On 1, `serial_text` (9 characters) holds the identification's eight
// serial-number characters, terminated (empty when it had none); on 0 it is
// empty.
int IdentifyPnpDevice(HANDLE port, const char* manufacturer, const char* product, char* serial_text);

// Opens `port_name` exclusively, identifies the device and converts its
// serial number. 1 with `serial_number` set when the device is the one
// asked for and has a usable serial number; else 0 and `serial_number` 0.
// Open failures ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED and
// ERROR_GEN_FAILURE become DETECT_ERR_PORT_MISSING, _IN_USE and _FAILURE;
// other system codes pass unchanged. The port is closed before it returns.
// It does not look at the shared block: the serial receiver calls it for a
// port it is about to take itself.
int ProbeReceiverPort(const char* port_name, const char* manufacturer, const char* product, DWORD& serial_number);

}  // namespace recvdev

// Serial ports: line settings, modem lines, comm events and errors, time-outs and overlapped results.
#pragma once

#include <winplat/errors.h>
#include <winplat/file.h>
#include <winplat/types.h>

#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

extern "C" {

// The special time-out value.
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;

// Ports are opened with CreateFileA on "COMn" or "\\\\.\\COMn". The port map
// (registry key HKEY_LOCAL_MACHINE\Software\Recvdev\Ports, one string value
// per COM name) names what is behind each: "/dev/ttyUSB0" (a local tty),
// "rfc2217://127.0.0.1:7000" (a network serial server), or "loopback:NAME"
// (an in-process device model, winplat/loopback.h). A name without a value
// is /dev/ttyS<n-1>. The open is exclusive: a port that is held, here or by
// another program, fails with ERROR_ACCESS_DENIED; one that does not exist
// (no tty, no model of that name, a refused TCP connection) with
// ERROR_FILE_NOT_FOUND; a map value that names none of these,
// ERROR_BAD_PATHNAME. The disposition must be OPEN_EXISTING
// (ERROR_INVALID_PARAMETER otherwise). A tty or network port opened by a
// member of a virtual-clock bubble fails with ERROR_NOT_SUPPORTED: they run
// on real time only.
//
// Overlapped use: with FILE_FLAG_OVERLAPPED, ReadFile, WriteFile and
// WaitCommEvent take an OVERLAPPED whose hEvent (a manual-reset event) is
// reset when the call starts and set when it completes; a call that cannot
// finish at once returns FALSE with ERROR_IO_PENDING, and GetOverlappedResult
// gives its outcome. A call that finishes at once returns TRUE and sets the
// event too. Without the flag the same calls block until they complete.
// One read, one write and one comm-event wait may be outstanding per port at
// a time; another of the same kind fails with ERROR_BUSY. Closing the port
// completes whatever is outstanding with ERROR_OPERATION_ABORTED.
//
// Every blocking wait goes through the layer's waits: it honours the virtual
// clock and wakes for TerminateThread.

// Baud rates callers name.
inline constexpr DWORD CBR_110 = 110;
inline constexpr DWORD CBR_300 = 300;
inline constexpr DWORD CBR_600 = 600;
inline constexpr DWORD CBR_1200 = 1200;
inline constexpr DWORD CBR_2400 = 2400;
inline constexpr DWORD CBR_4800 = 4800;
inline constexpr DWORD CBR_9600 = 9600;
inline constexpr DWORD CBR_19200 = 19200;
inline constexpr DWORD CBR_38400 = 38400;
inline constexpr DWORD CBR_57600 = 57600;
inline constexpr DWORD CBR_115200 = 115200;

// DCB.Parity
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;

// DCB.StopBits
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

// DCB.fDtrControl, DCB.fRtsControl
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// The line settings of a port. SetCommState takes BaudRate (50 to 4000000),
// ByteSize (5 to 8), Parity, StopBits, fOutxCtsFlow (writes wait while CTS
// is off; RTS is never moved for it), fDtrControl and fRtsControl (DISABLE
// lowers the line, ENABLE raises it). Handshake control of DTR or RTS, DSR
// flow control and XON/XOFF are not offered: SetCommState refuses them with
// ERROR_NOT_SUPPORTED. fBinary must be set (ERROR_INVALID_PARAMETER).
// The other fields are kept and returned by GetCommState unchanged.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

// Read and write time-outs, in milliseconds.
//  - All read fields 0: a read waits until all its bytes have come.
//  - ReadIntervalTimeout MAXDWORD with both totals 0: a read returns at once
//    with what has arrived, which may be nothing.
//  - ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXDWORD, constant
//    between 1 and MAXDWORD-1: a read returns at once with what has arrived;
//    with nothing there it returns as soon as one byte comes, or with none
//    after the constant.
//  - Otherwise the total (multiplier x bytes asked + constant, when either is
//    not 0) runs from the start of the read, and the interval (when not 0)
//    from each byte received, starting with the first. Either ending the
//    read completes it successfully with the bytes received so far.
// Writes: multiplier x bytes + constant (when either is not 0) from the
// start of the write; when it passes the write completes successfully with
// the bytes sent so far, and the rest is dropped.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// The state ClearCommError reports. fCtsHold: output is held waiting for
// CTS. cbInQue: bytes received and not yet read. cbOutQue: bytes of the
// outstanding write not yet sent.
struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

// Comm events (SetCommMask, WaitCommEvent).
inline constexpr DWORD EV_RXCHAR = 0x0001;   // a byte was received
inline constexpr DWORD EV_RXFLAG = 0x0002;   // the event character was received
inline constexpr DWORD EV_TXEMPTY = 0x0004;  // the last byte of output was sent
inline constexpr DWORD EV_CTS = 0x0008;      // CTS changed
inline constexpr DWORD EV_DSR = 0x0010;      // DSR changed
inline constexpr DWORD EV_RLSD = 0x0020;     // RLSD changed
inline constexpr DWORD EV_BREAK = 0x0040;    // a break was received
inline constexpr DWORD EV_ERR = 0x0080;      // a line error (CE_FRAME, CE_OVERRUN, CE_RXPARITY)
inline constexpr DWORD EV_RING = 0x0100;     // a ring indicator edge

// Comm errors (ClearCommError).
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;
inline constexpr DWORD CE_TXFULL = 0x0100;

// Modem status (GetCommModemStatus).
inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// PurgeComm
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// Fills `dcb` from a mode string "baud=19200 parity=N data=8 stop=1" (keys
// baud, parity N/E/O/M/S, data 5-8, stop 1/1.5/2, dtr on/off, rts on/off,
// any order, each optional). Sets fBinary, fParity by the parity, and turns
// CTS/DSR flow control and XON/XOFF off; DTR and RTS control change only
// when dtr= or rts= is given. Other fields are left as they were. A bad
// string gives ERROR_INVALID_PARAMETER and changes nothing.
BOOL BuildCommDCBA(LPCSTR definition, LPDCB dcb);

BOOL GetCommState(HANDLE file, LPDCB dcb);
// Applies the settings at once (see DCB); DTR and RTS follow their control
// fields. Bytes received after it are taken in the new format.
BOOL SetCommState(HANDLE file, LPDCB dcb);

// Sets the receive queue size (bytes beyond it are lost with CE_RXOVER);
// the output size is accepted and not needed (a write holds its own bytes).
// Sizes of 0 or above 1 MiB are refused with ERROR_INVALID_PARAMETER.
BOOL SetupComm(HANDLE file, DWORD in_queue, DWORD out_queue);

// Sets the events WaitCommEvent waits for. An outstanding WaitCommEvent
// completes successfully with an event mask of 0, and events seen before
// are forgotten.
BOOL SetCommMask(HANDLE file, DWORD event_mask);
BOOL GetCommMask(HANDLE file, LPDWORD event_mask);

// Waits for one of the events of the port's mask. Events that happened
// since the last wait completed (and since SetCommMask) complete it at once.
// *event_mask receives the events seen; with an overlapped record it is
// written at completion, so it must stay valid until then.
BOOL WaitCommEvent(HANDLE file, LPDWORD event_mask, LPOVERLAPPED overlapped);

// Reports and clears the port's line errors (CE_*) and fills `stat` (may be
// null). The errors are those since the previous call.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat);

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// Applies to reads and writes started afterwards.
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);

// PURGE_RXABORT and PURGE_TXABORT complete the outstanding read or write
// with ERROR_OPERATION_ABORTED (a read keeps the bytes it had received in
// its buffer and reports their count). PURGE_RXCLEAR empties the receive
// queue; PURGE_TXCLEAR drops the bytes of the outstanding write not yet
// sent, which then completes successfully with the count sent.
BOOL PurgeComm(HANDLE file, DWORD flags);

// SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK. Others:
// ERROR_INVALID_PARAMETER.
BOOL EscapeCommFunction(HANDLE file, DWORD function);

// MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON as last reported by the
// device.
BOOL GetCommModemStatus(HANDLE file, LPDWORD modem_status);

// The outcome of an overlapped call on a port. With `wait` false and the
// call still running: FALSE with ERROR_IO_INCOMPLETE. With `wait` true it
// blocks until the call completes. *transferred gets the bytes moved (also
// on failure). A call that failed gives FALSE with its error.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);

// Completes every outstanding call on the port with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);

// Not a call of the original platform. A port whose device goes away (a
// network serial server that closes the connection or cannot be reached, a
// tty that is unplugged) is not failed: it shows what a line with its cable
// pulled shows (every modem line off, nothing received, bytes written while
// CTS output flow is off dropped), and the port reconnects or reopens the
// same device by itself, with the settings and lines the caller gave. What
// happened is kept as short lines of text ("network serial server
// 127.0.0.1:7000 closed the connection; reconnecting", "... reconnected",
// "/dev/ttyUSB0 has gone away", "/dev/ttyUSB0 reopened"), for the port's user
// to log. TakeCommNote copies the oldest into `buffer` (NUL-terminated, cut
// to `size` - 1 characters) and forgets it; FALSE with ERROR_NO_MORE_ITEMS
// when none waits. The port keeps the last 32.
BOOL TakeCommNote(HANDLE file, LPSTR buffer, DWORD size);

// The 16-bit comm open's results: a port id of 0 or more, or one of these.
inline constexpr int IE_BADID = -1;      // no port map entry and no tty stands behind the name
inline constexpr int IE_OPEN = -2;       // the port is held, by this program or another
inline constexpr int IE_NOPEN = -3;      // CloseComm: the id is not an open port
inline constexpr int IE_MEMORY = -4;     // a queue size of 0 or above 65535, or no memory
inline constexpr int IE_DEFAULT = -5;    // the port map's value for the name cannot be read or names nothing
inline constexpr int IE_HARDWARE = -10;  // the device is there but cannot be used
inline constexpr int IE_BYTESIZE = -11;  // bad default byte size (never given: there are no default settings)
inline constexpr int IE_BAUDRATE = -12;  // bad default baud rate (never given, as above)

// Opens a COM port the way 16-bit setup code does, to learn whether it
// exists: "COMn" with receive and transmit queue sizes (1 to 65535). The
// port is held exclusively until CloseComm. A port map entry naming a
// network serial server counts as a port without being connected to (no
// wait); whether the server answers shows when the port is used.
int OpenComm(LPCSTR name, UINT in_queue, UINT out_queue);
// Closes an id from OpenComm: 0, or IE_NOPEN for an id that is not open.
int CloseComm(int id);

}  // extern "C"

namespace winplat {

// What stands behind a COM name, in words for people (tools, logs), from the
// port map (HKEY_LOCAL_MACHINE\Software\Recvdev\Ports): true and, in
// `text`, "rfc2217://127.0.0.1:7000 (network serial server)",
// "/dev/ttyUSB0 (local tty)", "/dev/ttyS0 (local tty, the default: the port
// map has no COM1)" or "loopback:NAME (in-process device model)". False when
// the name is no COM name, the registry cannot be read, or the port map's
// value names no backend: then `text` says why, with the value as given
// (escaped) and the forms accepted.
bool DescribeComPort(const char* name, std::string& text);

}  // namespace winplat

#pragma GCC visibility pop

// In-process serial device models: the interface a model implements and the line it drives.
#pragma once

#include <winplat/comm.h>
#include <winplat/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

// Everything declared from here on is exported from libwinplat.so (the rest is hidden).
#pragma GCC visibility push(default)

namespace winplat {

// A port mapped to "loopback:NAME" talks to the device model registered
// under NAME. The model sees the line from the device's end: bytes from the
// host as they arrive, paced by the host's baud rate and frame size; the
// host's DTR, RTS and break; the host's line settings. It answers through
// its LoopbackLine: bytes to the host (paced by the device's own settings),
// its CTS, DSR, RLSD and RI outputs, and injected line errors.
//
// Threads and time. Each open port has one service thread, created with
// CreateThread by the thread that opened the port (so inside a virtual-clock
// bubble it is a member). Every call of LoopbackDevice is made on that
// thread, one at a time, in the order of the line's clock, and never with a
// lock of the layer held; a model therefore needs no lock of its own and is
// deterministic on the virtual clock. A model that wants to act later asks
// the line for a timer (LoopbackLine::SetTimer) rather than sleeping. A
// callback must not block for long (it holds up the line); it must not call
// the host side of the port (ReadFile, CloseHandle, ...).
//
// What the host does reaches the model in order: OnOpen runs before
// CreateFileA returns; host calls after it (SetCommState,
// EscapeCommFunction, PurgeComm) are queued at the time they are made and
// delivered on the service thread at once after, before anything due later,
// and those made just before CloseHandle are still delivered before OnClose.

// A line's format. data_bits 5 to 8; parity NOPARITY ... SPACEPARITY;
// stop_bits ONESTOPBIT, ONE5STOPBITS or TWOSTOPBITS.
struct LoopbackLineSettings {
  DWORD baud_rate = CBR_9600;
  BYTE data_bits = 8;
  BYTE parity = NOPARITY;
  BYTE stop_bits = ONESTOPBIT;

  bool operator==(const LoopbackLineSettings&) const = default;
};

// Time one character takes on the line: start bit, data bits, parity bit,
// stop bits, at the baud rate (1200 baud 7N1: 7.5 ms; 19200 8N1: 520833 ns).
std::chrono::nanoseconds CharacterTime(const LoopbackLineSettings& settings);

// What a byte sent in format `sent` becomes when taken in format `taken`.
// Same baud rate (within 3 %): the character's bits are read in the taker's
// frame with the line idle (mark) after the sender's stop bits, so extra
// data bits read as 1, a data bit where a stop bit belongs that is 0 gives
// CE_FRAME, and a parity bit that does not match gives CE_RXPARITY; the value
// is masked to the taker's data bits. Baud rates further apart: the byte
// arrives garbled (its bits inverted, masked) with CE_FRAME. `errors`
// receives 0 or the CE_* bits.
BYTE ReframeCharacter(BYTE value, const LoopbackLineSettings& sent, const LoopbackLineSettings& taken, DWORD& errors);

// The host's outputs, as OnHostLines reports them.
inline constexpr DWORD kLoopbackDtr = 0x1;
inline constexpr DWORD kLoopbackRts = 0x2;
inline constexpr DWORD kLoopbackBreak = 0x4;

// The device's end of a line. Valid from LoopbackDevice::OnOpen until
// LoopbackDevice::OnClose has returned; callable only from the model's
// callbacks (the service thread). Nothing here blocks.
class LoopbackLine {
 public:
  virtual ~LoopbackLine() = default;

  // Queues bytes to the host. They go out one character time apart in the
  // device's format, each arriving at the end of its character; the host
  // takes them in its own format (ReframeCharacter).
  virtual void Send(std::span<const BYTE> bytes) = 0;
  // Bytes queued by Send that have not yet reached the host.
  virtual std::size_t PendingToHost() const = 0;
  // Drops the bytes queued by Send that have not yet started.
  virtual void DropPendingToHost() = 0;

  // The format the device speaks. Until the model sets one it follows the
  // host's (an ideal device that matches whatever the host picks); once set
  // it stays until set again, and bytes in another format than the host's
  // arrive as ReframeCharacter makes them.
  virtual void SetDeviceSettings(const LoopbackLineSettings& settings) = 0;
  virtual LoopbackLineSettings DeviceSettings() const = 0;
  // The host's format as last set by SetCommState.
  virtual LoopbackLineSettings HostSettings() const = 0;
  // The host's outputs now (kLoopbackDtr | kLoopbackRts | kLoopbackBreak).
  virtual DWORD HostLines() const = 0;

  // The device's outputs as the host sees them: MS_CTS_ON, MS_DSR_ON,
  // MS_RING_ON, MS_RLSD_ON. A change takes effect at once (EV_CTS, EV_DSR,
  // EV_RLSD, EV_RING for the lines that changed; a write held for CTS goes
  // on when CTS comes). All lines are off at open.
  virtual void SetModemLines(DWORD modem_status) = 0;
  virtual DWORD ModemLines() const = 0;

  // Reports line errors to the host at once, as the host's UART would:
  // CE_FRAME, CE_RXPARITY, CE_OVERRUN give EV_ERR; CE_BREAK gives EV_BREAK.
  virtual void InjectErrors(DWORD ce_errors) = 0;

  // Calls LoopbackDevice::OnTimer(id) once, `delay` from now on the line's
  // clock. Setting an id that is already set moves it. Timers end with the
  // port.
  virtual void SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) = 0;
  virtual void KillTimer(std::uint32_t id) = 0;

  // Now on the line's clock (virtual time inside a bubble).
  virtual std::chrono::nanoseconds Now() const = 0;

  // Leaves a note for the port's user (TakeCommNote), as the tty and network
  // ports do when their device goes away and comes back. A line that is no
  // port's ignores it.
  virtual void AddNote(const std::string& text) { (void)text; }
};

// A device model. See the top of this file for threads and time.
class LoopbackDevice {
 public:
  virtual ~LoopbackDevice() = default;
  // The host has opened the port. `line` stays valid until OnClose returns.
  virtual void OnOpen(LoopbackLine& line) = 0;
  // The host has closed the port; the line goes away after this returns.
  virtual void OnClose() {}
  // SetCommState changed the host's format.
  virtual void OnHostSettings(const LoopbackLineSettings& /*settings*/) {}
  // The host's DTR, RTS or break changed (kLoopback* bits, all of them).
  virtual void OnHostLines(DWORD /*lines*/) {}
  // One byte from the host has arrived, in the device's format (see
  // ReframeCharacter); `errors` holds the CE_* bits the device's UART saw.
  virtual void OnHostByte(BYTE /*value*/, DWORD /*errors*/) {}
  // The host purged: PURGE_* bits.
  virtual void OnHostPurge(DWORD /*flags*/) {}
  virtual void OnTimer(std::uint32_t /*id*/) {}
};

// Gives the model for one open. May return the same object each time (a
// device whose state outlives a close, as hardware does) or a fresh one.
// Called on the opening thread; returning null makes the open fail with
// ERROR_FILE_NOT_FOUND. A model is opened by one port at a time (the
// port's open is exclusive).
using LoopbackFactory = std::function<std::shared_ptr<LoopbackDevice>()>;

// Registers a model under `name` (case-sensitive, non-empty); false if the
// name is taken. Any thread.
bool RegisterLoopbackDevice(const std::string& name, LoopbackFactory factory);
// Removes it; ports already open keep their model. False if not registered.
bool UnregisterLoopbackDevice(const std::string& name);

// A registration that ends with its scope, for tests.
class ScopedLoopbackDevice {
 public:
  ScopedLoopbackDevice(std::string name, LoopbackFactory factory);
  // Registers one shared instance.
  ScopedLoopbackDevice(std::string name, std::shared_ptr<LoopbackDevice> device);
  ~ScopedLoopbackDevice();
  ScopedLoopbackDevice(const ScopedLoopbackDevice&) = delete;
  ScopedLoopbackDevice& operator=(const ScopedLoopbackDevice&) = delete;
  bool Registered() const { return m_registered; }

 private:
  std::string m_name;
  bool m_registered;
};

}  // namespace winplat

#pragma GCC visibility pop

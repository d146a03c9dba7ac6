// Test support for the serial ports: a scripted device model, a port map in a scratch registry, RAII handles.
#pragma once

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/comm.h>
#include <winplat/file.h>
#include <winplat/loopback.h>
#include <winplat/registry.h>
#include <winplat/sync.h>

#include <gtest/gtest.h>

#include "scratch_registry.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace comm_test {

using namespace std::chrono_literals;
using Ns = std::chrono::nanoseconds;
using winplat::CharacterTime;
using winplat::LoopbackLine;
using winplat::LoopbackLineSettings;
using winplat::VirtualClock;

// The receiver's line format.
inline const LoopbackLineSettings k19200{CBR_19200, 8, NOPARITY, ONESTOPBIT};

// A device model driven by a script of timed actions; records what the host did.
class ScriptDevice : public winplat::LoopbackDevice {
 public:
  // A time on the line's clock and what the device does then. OnOpen turns the time into a delay.
  struct Step {
    Ns at;
    std::function<void(winplat::LoopbackLine&)> action;
  };
  struct HostByte {
    Ns at;
    BYTE value;
    DWORD errors;
  };

  // Filled before the port opens.
  std::vector<Step> script;
  bool echo = false;
  // CTS follows the host's RTS and DSR its DTR, as a loop-back plug wires them.
  bool loop_lines = false;
  // MS_* bits raised at open; 0 leaves the line's own state untouched.
  DWORD initial_lines = 0;

  void OnOpen(winplat::LoopbackLine& line) override {
    m_line = &line;
    if (initial_lines != 0) line.SetModemLines(initial_lines);
    // The timer id is the step's index in the script, which is how OnTimer finds the action again.
    // Each open arms the whole script anew, so the script must not be resized while the port is
    // open.
    for (std::uint32_t i = 0; i < script.size(); ++i) line.SetTimer(i, script[i].at - line.Now());
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_opens;
  }
  void OnClose() override {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_closes;
    m_line = nullptr;
  }
  void OnTimer(std::uint32_t id) override { script.at(id).action(*m_line); }
  void OnHostByte(BYTE value, DWORD errors) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_bytes.push_back({m_line->Now(), value, errors});
    }
    // Sent after the lock's scope has ended: the mutex is not recursive, so a callback into this
    // device from within Send would deadlock if it were still held. The byte is echoed whatever
    // its error flags say.
    if (echo) m_line->Send(std::span<const BYTE>(&value, 1));
  }
  void OnHostLines(DWORD lines) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_lines.push_back(lines);
    }
    if (loop_lines) {
      // Passes a value holding just these two bits: RTS alone gives MS_CTS_ON, and with both lines
      // off it gives 0. Bits from initial_lines are not carried over.
      m_line->SetModemLines(((lines & winplat::kLoopbackRts) ? MS_CTS_ON : 0) |
                            ((lines & winplat::kLoopbackDtr) ? MS_DSR_ON : 0));
    }
  }
  void OnHostSettings(const winplat::LoopbackLineSettings& settings) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_settings.push_back(settings);
  }
  void OnHostPurge(DWORD flags) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_purges.push_back(flags);
  }

  // This getter and those below return copies made under the lock, so a test can walk the result
  // while callbacks go on recording.
  std::vector<HostByte> Bytes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bytes;
  }
  std::vector<DWORD> Lines() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
  }
  std::vector<winplat::LoopbackLineSettings> Settings() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_settings;
  }
  std::vector<DWORD> Purges() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_purges;
  }
  int Opens() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_opens;
  }
  int Closes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_closes;
  }

 private:
  // Not owned. It is set by OnOpen and null after OnClose, so the callbacks that use it are valid
  // only between the two.
  winplat::LoopbackLine* m_line = nullptr;
  // Guards the recorded vectors and counters, not m_line; mutable so that the const getters can
  // lock it.
  mutable std::mutex m_mutex;
  std::vector<HostByte> m_bytes;
  std::vector<DWORD> m_lines;
  std::vector<winplat::LoopbackLineSettings> m_settings;
  std::vector<DWORD> m_purges;
  int m_opens = 0;
  int m_closes = 0;
};

inline std::vector<BYTE> BytesOf(const std::string& text) { return std::vector<BYTE>(text.begin(), text.end()); }

// The port map in a scratch registry.
using ScratchRegistry = recvdev_test::ScratchRegistry;

// A handle closed with its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() { Reset(); }
  // Not copyable, since two owners would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return m_handle; }
  // Both failure values count as invalid: CreateEventA returns null, CreateFileA returns
  // INVALID_HANDLE_VALUE.
  bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  void Reset() {
    if (Valid()) CloseHandle(m_handle);
    // Cleared so that a second Reset, or the destructor after it, closes nothing.
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// Opens with share mode 0, so the open is exclusive. The caller owns the returned handle, usually
// by wrapping it in a Handle; passing 0 for the flags gives a synchronous one.
inline HANDLE OpenPort(const char* name, DWORD flags = FILE_FLAG_OVERLAPPED) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags | FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Sets the format and, unless told otherwise, no flow control and both lines off.
inline void SetFormat(HANDLE port, const char* mode, bool cts_flow = false) {
  // Starts from zero rather than from the port's current state, so each call replaces the whole
  // configuration. A mode string such as "dtr=on" can still raise a line.
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  // A failed ASSERT returns from this helper only; the calling test goes on unless it checks
  // HasFatalFailure.
  ASSERT_TRUE(BuildCommDCBA(mode, &dcb));
  // Set after the mode string is parsed, so the argument decides about CTS flow control whatever
  // the string says.
  dcb.fOutxCtsFlow = cts_flow ? 1 : 0;
  ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
}

inline void SetTimeouts(HANDLE port, DWORD interval, DWORD multiplier, DWORD constant, DWORD write_multiplier = 0,
                        DWORD write_constant = 0) {
  // All values are milliseconds, and a read's total limit is multiplier times bytes plus constant:
  // 0, 0, 3000 allows 3000 ms for any length. MAXDWORD, 0, 0 makes a read return at once with what
  // is already buffered.
  COMMTIMEOUTS timeouts{interval, multiplier, constant, write_multiplier, write_constant};
  ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
}

// An overlapped record with its own manual-reset event.
struct AsyncRecord {
  // The record must outlive the operation started with it, because completion writes to this
  // structure and signals the event.
  OVERLAPPED overlapped{};
  Handle event{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  AsyncRecord() { overlapped.hEvent = event.Get(); }
  // A zero time-out only polls, and the manual-reset event stays signalled afterwards.
  bool Signalled() const { return WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0; }
};

// A listening socket on 127.0.0.1 at a free port, which `address` names.
inline void ListenOnLoopback(int& listener, sockaddr_in& address) {
  // Stored in the caller's variable at once, so the caller has to close it even if a later step
  // here fails.
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the zeroed address, which lets the system pick a free one.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof(address);
  // Reads the chosen port back into the address in network byte order, so callers apply ntohs
  // before printing it. The socket already listens by now, so clients can connect before anyone
  // calls accept.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
}

}  // namespace comm_test

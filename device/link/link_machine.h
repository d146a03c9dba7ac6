// LinkMachine: the receiver link's state machine, cable supervision, line sequences and EEPROM programming.
#pragma once

#include "link/eeprom_image.h"
#include "link/link_host.h"

#include <winplat/types.h>

#include <array>

namespace recvdev {

enum LinkState : LONG {
  LinkStart = 0,           // clear all link knowledge, then 5
  LinkResetting = 1,       // reset command sent; waiting for FrameVersion
  LinkHardwareReset = 2,   // pulse the reset through RTS, then 1
  LinkFailed = 3,          // the receiver stopped answering; report, then 2
  LinkSuspended = 4,       // the PC is suspending; lines released, nothing sent
  LinkRestart = 5,         // go to 1, keeping a running cable check
  LinkCheckingStatus = 6,  // up; a status request is outstanding
  LinkRunning = 7,         // up and idle until the next status poll
  LinkProgramming = 8,     // writing the EEPROM image
};

enum LinkTimer : DWORD {
  TimerCableCheck = 1,
  TimerActivity = 6,
  TimerState = 7,
};

// Pure logic over a LinkHost: no I/O, no clock of its own. Worker thread
// only. Fatal conditions are thrown as the worker's exceptions
// (tageCVSDErr, tagserDevErr, serial/worker_errors.h).
class LinkMachine {
 public:
  static constexpr DWORD kCableCheckMs = 2000;
  static constexpr DWORD kActivityMs = 2000;
  static constexpr DWORD kResetTimeoutMs = 12000;
  static constexpr DWORD kStatusTimeoutMs = 4000;
  static constexpr DWORD kPollMs = 15000;
  static constexpr DWORD kProgramTimeoutMs = 4000;
  static constexpr DWORD kFaultWindowMs = 120000;
  static constexpr DWORD kMaxRetries = 3;
  static constexpr DWORD kMaxCableChecks = 4;
  static constexpr DWORD kMaxReceiverFaults = 3;
  static constexpr DWORD kMaxWriteFailures = 3;
  static constexpr DWORD kResetPulses = 2500;

  // `host` must outlive the machine.
  explicit LinkMachine(LinkHost& host) : m_host(host) {}

  void StartLink();
  void SetLinkState(LONG state);

  // A valid six-byte frame from the receiver.
  void OnFrame(const BYTE* frame);
  void OnTimer(DWORD timer_id);
  void OnWriteStarted();
  void OnWriteComplete();
  void OnEscape();
  void OnResetRequest();
  // WM_POWERBROADCAST; always 1, so a suspend query is granted.
  LRESULT OnPowerEvent(WPARAM event, LPARAM data);
  void SetSuspended(bool suspended);
  void OnAddressWord(DWORD word);

  // Line sequences, also used when the port closes.
  void CheckCable();
  void ReleaseLines();
  void PulseReset();

  LONG State() const { return m_state; }
  EepromImage& Image() { return m_image; }
  const EepromImage& Image() const { return m_image; }
  BYTE FirmwareMajor() const { return m_firmware[0]; }
  BYTE FirmwareMinor() const { return m_firmware[1]; }
  DWORD ReceiverFaults() const { return m_receiver_faults; }
  DWORD WriteFailures() const { return m_write_failures; }

 private:
  enum class Pick { Start, Continue };

  void OnVersion(const BYTE* frame);
  void OnPacket(const BYTE* frame);
  void OnStatus(const BYTE* frame);
  void OnEcho(const BYTE* frame);
  void OnStateTimeout();
  void ProgramNext();
  bool NextMarkedByte(Pick pick);
  void SendEepromWrite(DWORD address, DWORD value);
  bool CtsOn();
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  LinkHost& m_host;
  LONG m_state = LinkStart;
  bool m_cable_check_active = false;
  DWORD m_cable_checks = 0;
  DWORD m_status_retries = 0;
  DWORD m_receiver_faults = 0;
  DWORD m_last_fault = 0;
  std::array<BYTE, 2> m_firmware{};
  std::array<BYTE, 4> m_last_status{};
  bool m_cable_connected = true;

  EepromImage m_image;
  DWORD m_step = 0;  // 0-3: header addresses 4 to 7; 4: image bytes
  DWORD m_address = 0;
  DWORD m_value = 0;
  DWORD m_entry = 0;
  DWORD m_byte_index = 0;
  EepromImage::Entry m_snapshot{};
  DWORD m_program_retries = 0;
  DWORD m_write_failures = 0;  // for the life of the machine
};

}  // namespace recvdev

// A recording LinkHost with a scripted receiver, on the real TimerTable and a hand-driven tick.
#pragma once

#include "link/link_machine.h"
#include "link/receiver_protocol.h"
#include "serial/timer_table.h"

#include <winplat/comm.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace recvdev;

namespace link_test {

namespace rp = receiver_protocol;

// A TimerTable whose timers fire into a LinkMachine.
class MachineTimers : public TimerTable {
 public:
  MachineTimers() : TimerTable(nullptr) {}
  std::function<void(DWORD)> fire;

 protected:
  void Fire(DWORD id) override { fire(id); }
};

// Records what the machine does. The scripted receiver answers every frame
// the machine queues when Pump runs: a version for the reset command, the
// status it is given for a status request, an echo for each EEPROM write.
class FakeLinkHost : public LinkHost {
 public:
  FakeLinkHost() { timers.fire = [this](DWORD id) { machine->OnTimer(id); }; }

  // Tick-driven time, like the worker's one-second thread timer.
  void Tick() {
    now += 1000;
    timers.Check(now);
    Pump();
  }
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }

  // Hands the scripted receiver's answers to the machine until it has none.
  void Pump() {
    while (!pending.empty()) {
      const rp::Frame frame = pending.front();
      pending.pop_front();
      std::optional<rp::Frame> answer = Answer(frame);
      if (answer) machine->OnFrame(answer->data());
    }
  }

  std::optional<rp::Frame> Answer(const rp::Frame& frame) {
    switch (frame[0]) {
      case rp::CmdResetLink:
        if (answer_reset) return rp::BuildFrame(rp::FrameVersion, major, minor);
        return std::nullopt;
      case rp::CmdStatusRequest:
        if (answer_status) return rp::BuildFrame(rp::FrameStatus, status[0], status[1], status[2], status[3]);
        return std::nullopt;
      case rp::CmdEepromWrite: {
        if (!answer_echo) return std::nullopt;
        eeprom[frame[1]] = frame[2];
        BYTE stored = frame[2];
        if (wrong_echoes > 0) {
          --wrong_echoes;
          stored ^= 0xFF;
        }
        return rp::BuildFrame(rp::FrameEepromEcho, static_cast<BYTE>(frame[1] + echo_address_offset), stored);
      }
      default:
        return std::nullopt;
    }
  }

  // Commands sent, by type (the zero frame counts as type 0).
  int Sent(BYTE type) const {
    int n = 0;
    for (const rp::Frame& f : sent) n += f[0] == type;
    return n;
  }
  std::vector<std::pair<BYTE, BYTE>> EepromWrites() const {
    std::vector<std::pair<BYTE, BYTE>> writes;
    for (const rp::Frame& f : sent) {
      if (f[0] == rp::CmdEepromWrite) writes.emplace_back(f[1], f[2]);
    }
    return writes;
  }
  int Logged(const std::string& line) const {
    int n = 0;
    for (const std::string& l : log) n += l == line;
    return n;
  }
  int Posted(DWORD event) const {
    int n = 0;
    for (DWORD e : events) n += e == event;
    return n;
  }
  void ClearRecords() {
    sent.clear();
    log.clear();
    events.clear();
    lines.clear();
    rts_raises = 0;
  }

  // LinkHost.
  DWORD Now() override { return now; }
  void SleepMs(DWORD ms) override { slept += ms; }
  void LogLine(const char* text) override { log.emplace_back(text); }
  void PostStatus(DWORD event) override { events.push_back(event); }
  void ClearOutbound() override {
    ++outbound_clears;
    pending.clear();
  }
  void SendResetPair() override {
    Queue(rp::kZeroFrame);
    Queue(rp::BuildFrame(rp::CmdResetLink));
  }
  void SendIndicator(bool on) override { Queue(rp::BuildFrame(rp::CmdIndicator, on ? 1 : 0)); }
  void SendStatusRequest() override { Queue(rp::BuildFrame(rp::CmdStatusRequest)); }
  void QueueFrame(const BYTE* frame) override {
    rp::Frame f{};
    std::copy(frame, frame + rp::kFrameSize, f.begin());
    Queue(f);
  }
  void StartTimer(DWORD id, DWORD period_ms) override { timers.Add(id, period_ms, nullptr, now); }
  void RemoveTimer(DWORD id) override { timers.Remove(id); }
  BOOL EscapeLine(DWORD function) override {
    lines.push_back(function);
    if (function == SETRTS) {
      ++rts_raises;
      if (fail_rts) return FALSE;
    }
    return TRUE;
  }
  BOOL ModemStatus(DWORD& status_out) override {
    if (fail_modem) return FALSE;
    status_out = modem;
    return TRUE;
  }
  DWORD ProcessPacket(BYTE packet[4]) override {
    packets.emplace_back(packet, packet + 4);
    return packet_result;
  }
  bool RestartStack(DWORD error) override {
    stack_restarts.push_back(error);
    return restart_ok;
  }
  void CountDeviceError() override { ++device_errors; }
  void DumpCommState() override { ++comm_dumps; }
  DWORD AllowReset() override { return allow_reset; }
  DWORD SuspendSetting() override { return suspend_setting; }

  LinkMachine* machine = nullptr;
  MachineTimers timers;
  DWORD now = 5000;

  // The scripted receiver.
  bool answer_reset = true;
  bool answer_status = true;
  bool answer_echo = true;
  BYTE major = 1;
  BYTE minor = 0;
  std::array<BYTE, 4> status{0, 0, 0, 0};
  int wrong_echoes = 0;
  int echo_address_offset = 0;
  std::array<BYTE, 256> eeprom{};

  // The lines and settings.
  DWORD modem = MS_CTS_ON | MS_RLSD_ON;
  bool fail_modem = false;
  bool fail_rts = false;
  DWORD allow_reset = 0;
  DWORD suspend_setting = 1;
  DWORD packet_result = 0;
  bool restart_ok = true;

  // Records.
  std::vector<rp::Frame> sent;
  std::deque<rp::Frame> pending;
  std::vector<std::string> log;
  std::vector<DWORD> events;
  std::vector<DWORD> lines;
  std::vector<std::vector<BYTE>> packets;
  std::vector<DWORD> stack_restarts;
  int rts_raises = 0;
  int outbound_clears = 0;
  DWORD slept = 0;
  DWORD device_errors = 0;
  int comm_dumps = 0;

 private:
  void Queue(const rp::Frame& frame) {
    sent.push_back(frame);
    pending.push_back(frame);
  }
};

// A machine on a fake host.
struct MachineFixture {
  FakeLinkHost host;
  LinkMachine machine{host};
  MachineFixture() { host.machine = &machine; }
};

}  // namespace link_test

// A line simulated event by event on its own clock, to drive the receiver model from the host's end in tests.
#pragma once

#include <winplat/comm.h>
#include <winplat/loopback.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace rxemu_test {

using Duration = std::chrono::nanoseconds;
using std::chrono::milliseconds;

// Time moves only in RunFor/RunUntil; the model's callbacks come in time
// order (ties in the order they were scheduled). Bytes are paced at the
// sender's character time; a byte taken in a format other than the sender's
// arrives with CE_FRAME.
class SimLine final : public winplat::LoopbackLine {
 public:
  struct Received {
    Duration at;
    BYTE value;
    winplat::LoopbackLineSettings sent_as;
  };
  struct LineChange {
    Duration at;
    DWORD lines;
  };

  explicit SimLine(winplat::LoopbackDevice& device) : m_device(device) {}

  void Open();
  void Close();
  void RunUntil(Duration t);
  void RunFor(Duration d) { RunUntil(m_now + d); }

  // The host's side.
  void SetHostLines(DWORD lines);
  void SetDtr(bool on);
  void SetRts(bool on);
  void SetHostSettings(const winplat::LoopbackLineSettings& settings) { m_host_settings = settings; }
  void HostSend(const std::vector<BYTE>& bytes);
  template <std::size_t N>
  void HostSend(const std::array<std::uint8_t, N>& bytes) {
    HostSend(std::vector<BYTE>(bytes.begin(), bytes.end()));
  }

  const std::vector<Received>& ReceivedBytes() const { return m_received; }
  std::vector<BYTE> ReceivedValues() const;
  std::vector<BYTE> TakeReceived();  // values, and forget them
  const std::vector<LineChange>& ModemHistory() const { return m_modem_history; }
  const std::vector<DWORD>& InjectedErrors() const { return m_injected; }
  bool Cts() const { return (m_modem & MS_CTS_ON) != 0; }
  bool Dsr() const { return (m_modem & MS_DSR_ON) != 0; }
  bool Rlsd() const { return (m_modem & MS_RLSD_ON) != 0; }

  // LoopbackLine
  void Send(std::span<const BYTE> bytes) override;
  std::size_t PendingToHost() const override;
  void DropPendingToHost() override;
  void SetDeviceSettings(const winplat::LoopbackLineSettings& settings) override { m_device_settings = settings; }
  winplat::LoopbackLineSettings DeviceSettings() const override { return m_device_settings; }
  winplat::LoopbackLineSettings HostSettings() const override { return m_host_settings; }
  DWORD HostLines() const override { return m_host_lines; }
  void SetModemLines(DWORD modem_status) override;
  DWORD ModemLines() const override { return m_modem; }
  void InjectErrors(DWORD ce_errors) override { m_injected.push_back(ce_errors); }
  void SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) override;
  void KillTimer(std::uint32_t id) override { m_timers.erase(id); }
  std::chrono::nanoseconds Now() const override { return m_now; }

 private:
  enum class Kind { Timer, ToDevice, ToHost };
  struct Event {
    Kind kind;
    std::uint32_t id_or_value;
    std::uint64_t generation;
    DWORD errors;
    winplat::LoopbackLineSettings settings;
  };

  void Schedule(Duration at, Event event);

  winplat::LoopbackDevice& m_device;
  Duration m_now{0};
  std::uint64_t m_seq = 0;
  std::map<std::tuple<Duration, std::uint64_t>, Event> m_events;
  std::map<std::uint32_t, std::uint64_t> m_timers;  // id -> generation
  std::uint64_t m_timer_generation = 0;
  std::uint64_t m_tx_generation = 0;
  Duration m_tx_free{0};    // device -> host line busy until
  Duration m_host_free{0};  // host -> device line busy until
  std::size_t m_pending = 0;
  winplat::LoopbackLineSettings m_device_settings{};
  winplat::LoopbackLineSettings m_host_settings{CBR_19200, 8, NOPARITY, ONESTOPBIT};
  DWORD m_host_lines = 0;
  DWORD m_modem = 0;
  bool m_open = false;
  std::vector<Received> m_received;
  std::vector<LineChange> m_modem_history;
  std::vector<DWORD> m_injected;
};

}  // namespace rxemu_test

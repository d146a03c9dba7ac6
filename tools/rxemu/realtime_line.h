// A loopback line on the real monotonic clock, for serving the receiver model to a network client.
#pragma once

#include <winplat/loopback.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace rxemu {

// The device's end of a line whose host end is a network client. Bytes to
// the host are paced at the device's character time and handed out by
// Service once due, in the host's format (winplat::ReframeCharacter). One
// thread: the server's loop calls everything, including the model's
// callbacks.
class RealTimeLine final : public winplat::LoopbackLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RealTimeLine(Clock::time_point origin);

  void SetHostSettings(const winplat::LoopbackLineSettings& settings) { m_host_settings = settings; }
  void SetHostLines(DWORD lines) { m_host_lines = lines; }

  // Runs the timers that are due on `device`, then moves the bytes due by
  // now into `to_host`; their line errors are added to `errors`.
  void Service(winplat::LoopbackDevice& device, std::vector<std::uint8_t>& to_host, DWORD& errors);
  // When Service has work next (timer or byte); max() if none.
  Clock::time_point NextDeadline() const;
  // Line errors injected since the last call.
  DWORD TakeInjectedErrors();

  // LoopbackLine
  void Send(std::span<const BYTE> bytes) override;
  std::size_t PendingToHost() const override { return m_out.size(); }
  void DropPendingToHost() override;
  void SetDeviceSettings(const winplat::LoopbackLineSettings& settings) override { m_device_settings = settings; }
  winplat::LoopbackLineSettings DeviceSettings() const override { return m_device_settings; }
  winplat::LoopbackLineSettings HostSettings() const override { return m_host_settings; }
  DWORD HostLines() const override { return m_host_lines; }
  void SetModemLines(DWORD modem_status) override { m_modem = modem_status; }
  DWORD ModemLines() const override { return m_modem; }
  void InjectErrors(DWORD ce_errors) override { m_injected |= ce_errors; }
  void SetTimer(std::uint32_t id, std::chrono::nanoseconds delay) override;
  void KillTimer(std::uint32_t id) override { m_timers.erase(id); }
  std::chrono::nanoseconds Now() const override;

 private:
  struct OutByte {
    Clock::time_point due;
    BYTE value;
    winplat::LoopbackLineSettings sent_as;
    bool ends_chunk;  // forwarded with the bytes held before it
  };
  // A frame at 19200 baud (six bytes, 2.6 ms from its first byte's end to
  // its last's) goes whole; at 1200 baud, where the host times the
  // identification's first byte, every byte goes on its own.
  static constexpr std::chrono::microseconds kMaxHold{3000};
  // Bytes up to the last chunk end due by `now`.
  std::size_t DueBytes(Clock::time_point now) const;
  Clock::time_point m_origin;
  std::map<std::uint32_t, Clock::time_point> m_timers;
  std::deque<OutByte> m_out;
  Clock::time_point m_tx_free{};
  winplat::LoopbackLineSettings m_device_settings{};
  winplat::LoopbackLineSettings m_host_settings{};
  DWORD m_host_lines = 0;
  DWORD m_modem = 0;
  DWORD m_injected = 0;
};

}  // namespace rxemu

// Test support for detection: a scripted Plug and Play device on a loopback port, a scratch port map, identification strings.
#pragma once

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/comm.h>
#include <winplat/loopback.h>
#include <winplat/registry.h>

#include <gtest/gtest.h>

#include "scratch_registry.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace detect_test {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// An identification body from "(" up to the checksum, completed with its
// checksum (every character but the checksum digits, modulo 256, uppercase)
// and ")".
inline std::string WithChecksum(const std::string& body) {
  unsigned sum = static_cast<unsigned char>(')');
  for (char c : body) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum & 0xFFu);
  return body + digits + ")";
}

// A device that answers the identification sequence from a script: DSR
// follows DTR (unless told otherwise); each rise of RTS at 1200 baud starts
// the next attempt's bursts, timed from that rise. Records the host's line
// changes and its format at each rise of RTS.
class PnpDevice : public winplat::LoopbackDevice {
 public:
  struct Burst {
    Ms after_rts;
    std::string bytes;
    DWORD line_errors = 0;  // CE_* reported when the burst starts
  };
  struct LineChange {
    Ms at;  // since the port opened
    DWORD lines;
  };
  enum class Dsr { FollowsDtr, Never, DropsAfter100Ms };

  // Filled before the port opens. The last attempt's script repeats.
  std::vector<std::vector<Burst>> attempts;
  Dsr dsr = Dsr::FollowsDtr;

  void OnOpen(winplat::LoopbackLine& line) override {
    std::lock_guard guard(m_mutex);
    m_line = &line;
    m_opened_at = line.Now();
    ++m_opens;
  }
  void OnClose() override {
    std::lock_guard guard(m_mutex);
    m_line = nullptr;
  }
  void OnHostLines(DWORD lines) override {
    const bool dtr_rose = (lines & winplat::kLoopbackDtr) && !(m_lines & winplat::kLoopbackDtr);
    const bool rts_rose = (lines & winplat::kLoopbackRts) && !(m_lines & winplat::kLoopbackRts);
    m_lines = lines;
    {
      std::lock_guard guard(m_mutex);
      m_changes.push_back({Since(), lines});
      if (rts_rose) m_formats.push_back(m_line->HostSettings());
    }
    const bool dtr = (lines & winplat::kLoopbackDtr) != 0;
    if (dsr == Dsr::FollowsDtr || (dsr == Dsr::DropsAfter100Ms && !dtr)) m_line->SetModemLines(dtr ? MS_DSR_ON : 0);
    if (dsr == Dsr::DropsAfter100Ms && dtr_rose) {
      m_line->SetModemLines(MS_DSR_ON);
      m_line->SetTimer(kDropDsrTimer, 100ms);
    }
    if (rts_rose && m_line->HostSettings().baud_rate == CBR_1200 && !attempts.empty()) {
      m_bursts = attempts[std::min(m_attempt, attempts.size() - 1)];
      {
        std::lock_guard guard(m_mutex);
        ++m_attempt;
      }
      for (std::uint32_t i = 0; i < m_bursts.size(); ++i) m_line->SetTimer(i, m_bursts[i].after_rts);
    }
    if (!(lines & winplat::kLoopbackRts)) {
      for (std::uint32_t i = 0; i < m_bursts.size(); ++i) m_line->KillTimer(i);
    }
  }
  void OnTimer(std::uint32_t id) override {
    if (id == kDropDsrTimer) {
      m_line->SetModemLines(0);
      return;
    }
    const Burst& burst = m_bursts.at(id);
    if (burst.line_errors != 0) m_line->InjectErrors(burst.line_errors);
    std::vector<BYTE> bytes(burst.bytes.begin(), burst.bytes.end());
    m_line->Send(bytes);
  }

  std::vector<LineChange> Changes() const {
    std::lock_guard guard(m_mutex);
    return m_changes;
  }
  std::vector<winplat::LoopbackLineSettings> FormatsAtRts() const {
    std::lock_guard guard(m_mutex);
    return m_formats;
  }
  int Opens() const {
    std::lock_guard guard(m_mutex);
    return m_opens;
  }
  std::size_t Attempts() const {
    std::lock_guard guard(m_mutex);
    return m_attempt;
  }

 private:
  static constexpr std::uint32_t kDropDsrTimer = 1000;
  Ms Since() const { return std::chrono::duration_cast<Ms>(m_line->Now() - m_opened_at); }

  mutable std::mutex m_mutex;
  winplat::LoopbackLine* m_line = nullptr;
  std::chrono::nanoseconds m_opened_at{0};
  DWORD m_lines = 0;
  std::size_t m_attempt = 0;
  std::vector<Burst> m_bursts;
  std::vector<LineChange> m_changes;
  std::vector<winplat::LoopbackLineSettings> m_formats;
  int m_opens = 0;
};

// The port map in a scratch registry.
using ScratchPorts = recvdev_test::ScratchRegistry;

}  // namespace detect_test

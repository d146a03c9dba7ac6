// Test doubles for the replay: a recording replay host, a log file that can fail, the message pump on virtual time.
#pragma once

#include "temp_dir.h"
#include "pktlog/format.h"
#include "config/disk_file.h"
#include "ui/replay_simulator.h"

#include <winplat/errors.h>
#include <winplat/msg.h>
#include <winplat/time.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace recvdev;

namespace replay_test {

// A directory of its own for each test, removed afterwards.
using recvdev_test::TempDir;

inline void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// Records 0, 1, 2, ... as big-endian words 0xA0000000 + n, so each packet
// handed over names the record it came from.
inline std::vector<BYTE> NumberedRecords(DWORD count) {
  std::vector<BYTE> bytes;
  for (DWORD n = 0; n < count; ++n) {
    const DWORD word = 0xA0000000u + n;
    const std::array<std::uint8_t, 4> record = pktlog::EncodeRecord(word);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// The packet word of 4 little-endian packet bytes.
inline DWORD Word(const std::array<BYTE, 4>& packet) {
  return static_cast<DWORD>(packet[0]) | static_cast<DWORD>(packet[1]) << 8 | static_cast<DWORD>(packet[2]) << 16 |
         static_cast<DWORD>(packet[3]) << 24;
}

// A host that records what the replay asks for. ProcessPacket can throw the
// stack's unrecoverable error at chosen packets, and can model the message
// queue: each packet finishes `messages_per_packet` messages into a queue of
// 63, which drops what does not fit, as the message manager does.
class FakeReplayHost : public ReplayHost {
 public:
  const char* PacketLogPath() override { return path.c_str(); }
  DWORD StartSession() override {
    ++sessions_started;
    return 0;
  }
  DWORD EndSession() override {
    ++sessions_ended;
    return 0;
  }
  DWORD ProcessPacket(BYTE packet[4]) override {
    packets.push_back({packet[0], packet[1], packet[2], packet[3]});
    if (packets.size() == throw_at_packet) throw DWORD{0xFFFFFFFF};
    for (DWORD i = 0; i < messages_per_packet; ++i) {
      if (queued < ReplaySimulator::kQueueCapacity) {
        ++queued;
        if (notify_window) PostMessageA(notify_window, WM_USER, 0, 0);
      } else {
        ++dropped;
      }
    }
    return 0;
  }
  DWORD QueuedCount() override { return queued; }
  void PostStackReset(DWORD code) override { stack_resets.push_back(code); }

  // What the client's notify window does: takes everything queued.
  void Drain() {
    delivered += queued;
    queued = 0;
  }

  std::vector<DWORD> Words() const {
    std::vector<DWORD> words;
    for (const auto& p : packets) words.push_back(Word(p));
    return words;
  }

  std::string path;
  std::vector<std::array<BYTE, 4>> packets;
  size_t throw_at_packet = 0;  // 1-based; 0: never
  DWORD messages_per_packet = 0;
  HWND notify_window = nullptr;
  DWORD queued = 0;
  DWORD dropped = 0;
  DWORD delivered = 0;
  int sessions_started = 0;
  int sessions_ended = 0;
  std::vector<DWORD> stack_resets;
};

// A packet log file whose reads fail while `fail_reads` is set.
class FailingFile : public DiskFile {
 public:
  explicit FailingFile(bool* fail_reads) : m_fail_reads(fail_reads) {}
  DWORD Read(void* buffer, DWORD count) override {
    if (*m_fail_reads && count > 0) throw DWORD{ERROR_READ_FAULT};
    return DiskFile::Read(buffer, count);
  }

 private:
  bool* m_fail_reads;
};

// Dispatches everything the calling thread has now, due timers included.
inline void Pump() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Runs the thread's message loop for `ms` of (virtual) time.
inline void PumpFor(DWORD ms) {
  const DWORD deadline = GetTickCount() + ms;
  for (;;) {
    Pump();
    const LONG left = static_cast<LONG>(deadline - GetTickCount());
    if (left <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
  }
}

}  // namespace replay_test

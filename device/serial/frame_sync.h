// FrameSync: the read side's 6-byte frame buffer and the rule that finds frame boundaries in a byte stream.
#pragma once

#include <winplat/types.h>

#include <array>
#include <cstring>

namespace recvdev {

// Pure logic, no I/O. Each read asks for Requested() bytes, which land at
// ReadTarget() (the end of the buffer). Once the buffer is full, Examine
// decides: leading zero bytes are skipped (the receiver may send zeros
// between frames), a valid frame is taken, anything else costs one byte
// and the hunt for a boundary goes on one byte per read.
class FrameSync {
 public:
  static constexpr DWORD kFrameSize = 6;
  using Frame = std::array<BYTE, kFrameSize>;

  enum class Kind {
    Zeros,    // `zeros` leading zero bytes dropped; Requested() is that many
    Frame,    // `frame` is valid and taken; Requested() is 6
    Invalid,  // one byte dropped; Requested() is 1
  };
  struct Outcome {
    Kind kind;
    DWORD zeros = 0;
    // Frame: sync had been lost and is found again after `discarded` bytes.
    bool resynced = false;
    // Invalid: this frame ended a run in sync (the first byte of a hunt).
    bool lost_sync = false;
    DWORD discarded = 0;
    Frame frame{};
  };

  // A fresh read: a whole frame asked for, in sync, nothing discarded.
  void Restart() {
    m_requested = kFrameSize;
    m_in_sync = true;
    m_discarded = 0;
  }

  // A read that brought nothing or fewer bytes than asked: what arrived is
  // dropped and a whole frame asked for.
  void DropPartial() { m_requested = kFrameSize; }

  BYTE* ReadTarget() { return m_buffer.data() + (kFrameSize - m_requested); }
  const BYTE* Buffer() const { return m_buffer.data(); }
  DWORD Requested() const { return m_requested; }
  bool InSync() const { return m_in_sync; }
  DWORD Discarded() const { return m_discarded; }

  // The buffer is full. `is_valid(const BYTE* six)` judges a frame without
  // leading zeros.
  template <class IsValid>
  Outcome Examine(IsValid&& is_valid) {
    Outcome out{};
    std::memcpy(out.frame.data(), m_buffer.data(), kFrameSize);
    DWORD zeros = 0;
    while (zeros < kFrameSize && m_buffer[zeros] == 0) ++zeros;
    if (zeros > 0) {
      Shift(zeros);
      if (!m_in_sync) m_discarded += zeros;
      out.kind = Kind::Zeros;
      out.zeros = zeros;
      return out;
    }
    if (is_valid(m_buffer.data())) {
      out.kind = Kind::Frame;
      if (!m_in_sync) {
        m_in_sync = true;
        out.resynced = true;
        out.discarded = m_discarded;
      }
      m_requested = kFrameSize;
      return out;
    }
    out.kind = Kind::Invalid;
    if (m_in_sync) {
      m_in_sync = false;
      m_discarded = 0;
      out.lost_sync = true;
    }
    Shift(1);
    m_discarded += 1;
    out.discarded = m_discarded;
    return out;
  }

 private:
  // Drops the first n bytes; the rest move to the front and n are asked for.
  void Shift(DWORD n) {
    std::memmove(m_buffer.data(), m_buffer.data() + n, kFrameSize - n);
    m_requested = n;
  }

  Frame m_buffer{};
  DWORD m_requested = kFrameSize;
  bool m_in_sync = true;
  DWORD m_discarded = 0;
};

}  // namespace recvdev

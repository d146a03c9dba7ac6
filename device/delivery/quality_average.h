// QualityAverage: the moving average of reception quality over the last 100 messages.
#pragma once

#include <winplat/types.h>

#include <array>

namespace recvdev {

// Thrown by QualityAverage::Add for a sample outside the accepted range.
enum tagTMAError : DWORD {
  TMA_SAMPLE_OUT_OF_RANGE = 1,
};

// Not locked: the message manager's lock guards it with the statistics.
class QualityAverage {
 public:
  static constexpr size_t kSamples = 100;
  static constexpr WORD kLowest = 0;
  static constexpr WORD kHighest = 10000;

  // Throws tagTMAError (TMA_SAMPLE_OUT_OF_RANGE) for a sample below kLowest
  // or above kHighest; the average is left unchanged then.
  void Add(DWORD sample);
  // Integer mean of the samples held; 0 when none.
  WORD Average() const;
  DWORD Held() const { return m_held; }
  void Reset();

 private:
  std::array<WORD, kSamples> m_ring{};
  DWORD m_held = 0;
  DWORD m_next = 0;
  DWORD m_total = 0;
};

}  // namespace recvdev

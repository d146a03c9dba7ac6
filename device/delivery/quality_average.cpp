// QualityAverage: a ring of samples with a running total.
#include "delivery/quality_average.h"

namespace recvdev {

void QualityAverage::Add(DWORD sample) {
  if (sample < kLowest || sample > kHighest) throw TMA_SAMPLE_OUT_OF_RANGE;
  if (m_held == kSamples) {
    // When full, m_next is the oldest sample, which must leave the total before being overwritten.
    m_total -= m_ring[m_next];
  } else {
    ++m_held;
  }
  m_total += sample;
  m_ring[m_next] = static_cast<WORD>(sample);
  m_next = (m_next + 1) % kSamples;
}

WORD QualityAverage::Average() const { return m_held == 0 ? 0 : static_cast<WORD>(m_total / m_held); }

void QualityAverage::Reset() {
  // Stale ring values can stay; refilling overwrites each one before it is ever subtracted.
  m_held = 0;
  m_next = 0;
  m_total = 0;
}

}  // namespace recvdev

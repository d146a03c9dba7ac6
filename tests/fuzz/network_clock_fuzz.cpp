// Fuzz target for the network clock: any packet words keep its time a real date and time, and its changes consistent.
#include "delivery/network_clock.h"

#include <cstdint>
#include <cstring>

using namespace recvdev;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckTime(const NetworkDateTime& t) {
  Require(t.month >= 1 && t.month <= 12);
  Require(t.day >= 1 && t.day <= 31);
  // The day exists in its month.
  const unsigned next_year = t.month == 12 ? t.year + 1 : t.year;
  const unsigned next_month = t.month == 12 ? 1 : t.month + 1;
  Require(DaysFromCivil(t.year, t.month, t.day) < DaysFromCivil(next_year, next_month, 1));
  Require(t.hour < 24 && t.minute < 60 && t.second < 60 && t.millisecond < 1000);
}

}  // namespace

// Each 4 bytes are one packet word, little-endian as the receiver hands them over; the first two
// bytes choose the reference year.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned reference_year = 1994 + ((data[0] | data[1] << 8) % 200);
  NetworkClock clock(reference_year);
  bool known = false;
  for (std::size_t i = 2; i + 4 <= size; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, data + i, 4);
    const NetworkClock::Update u = clock.Take(word);
    if (u.change == NetworkClock::Change::Known) {
      Require(!known);
      known = true;
    }
    if (u.change == NetworkClock::Change::Jumped) {
      Require(known);
      CheckTime(u.before);
    }
    if (u.change != NetworkClock::Change::None) CheckTime(u.now);
    Require(clock.Now().has_value() == known);
    if (known) {
      CheckTime(*clock.Now());
      // Within reach of the reference year (the announcement's year and a few cycles on).
      Require(clock.Now()->year + 17 >= reference_year && clock.Now()->year <= reference_year + 17);
    }
  }
  return 0;
}

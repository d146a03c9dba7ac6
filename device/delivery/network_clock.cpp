// NetworkClock: block information date and time words, frame counting, cycles and jumps.
#include "delivery/network_clock.h"

#include <cstdio>
#include <cstdlib>

namespace recvdev {

namespace {

constexpr std::uint32_t kIdBlockInfo = 0x00;
constexpr std::uint32_t kIdStatus = 0x7F;
constexpr std::uint32_t kErrorFlag = 1u << 23;
constexpr std::uint32_t kFrameValid = 1u << 23;
constexpr std::uint32_t kEndOfFrame = 1u << 2;
constexpr unsigned kFunctionDate = 1;
constexpr unsigned kFunctionTime = 2;
constexpr unsigned kFrames = 128;
constexpr unsigned kYearFieldBase = 1994;
constexpr unsigned kYearFieldCycle = 32;
constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kSecondStepMs = 7500;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  const unsigned next_year = month == 12 ? year + 1 : year;
  const unsigned next_month = month == 12 ? 1 : month + 1;
  return static_cast<unsigned>(DaysFromCivil(next_year, next_month, 1) - DaysFromCivil(year, month, 1));
}

}  // namespace

std::int64_t DaysFromCivil(unsigned year, unsigned month, unsigned day) {
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

NetworkDateTime DateTimeFromMs(std::int64_t ms) {
  const std::int64_t days = FloorDiv(ms, kDayMs);
  std::int64_t rest = ms - days * kDayMs;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  NetworkDateTime t;
  t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<unsigned>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<unsigned>(rest / 3600000);
  rest %= 3600000;
  t.minute = static_cast<unsigned>(rest / 60000);
  rest %= 60000;
  t.second = static_cast<unsigned>(rest / 1000);
  t.millisecond = static_cast<unsigned>(rest % 1000);
  return t;
}

std::string NetworkTimeText(const NetworkDateTime& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

NetworkClock::NetworkClock(unsigned reference_year) : m_reference_year(reference_year) {}

std::optional<NetworkDateTime> NetworkClock::Now() const {
  if (!m_cycle_start_ms) return std::nullopt;
  return DateTimeFromMs(*m_cycle_start_ms + static_cast<std::int64_t>(m_frame) * kFrameMs);
}

NetworkClock::Update NetworkClock::Take(std::uint32_t word) {
  if (m_frame_ends) {
    m_frame_ends = false;
    m_frame = (m_frame + 1) % kFrames;
    if (m_frame == 0 && m_cycle_start_ms) AdvanceCycle();
  }
  const std::uint32_t id = word >> 24;
  if (id == kIdBlockInfo) {
    m_announcing = true;
    if (word & kErrorFlag) return {};
    const unsigned function = (word >> 16) & 7;
    const unsigned value = word & 0x3FFF;
    if (function == kFunctionDate) {
      const unsigned month = (value >> 10) & 15;
      const unsigned day = (value >> 5) & 31;
      unsigned year = kYearFieldBase + (value & 31);
      while (year + 16 < m_reference_year) year += kYearFieldCycle;
      while (year > m_reference_year + 15) year -= kYearFieldCycle;
      if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return {};
      m_date_days = DaysFromCivil(year, month, day);
      m_date_this_run = true;
    } else if (function == kFunctionTime) {
      const unsigned hour = value & 31;
      const unsigned minute = (value >> 5) & 63;
      const unsigned steps = (value >> 11) & 7;
      if (hour > 23 || minute > 59) return {};
      m_time_of_day_ms = (static_cast<std::int64_t>(hour) * 3600 + minute * 60) * 1000 + steps * kSecondStepMs;
      m_time_this_run = true;
    }
    return {};
  }
  Update update;
  if (m_announcing) {
    m_announcing = false;
    update = Commit();
  }
  if (id == kIdStatus && (word & kFrameValid)) {
    const unsigned frame = (word >> 16) & 0x7F;
    // A frame number below the current one belongs to the next cycle.
    if (frame < m_frame && m_cycle_start_ms) AdvanceCycle();
    m_frame = frame;
    if (word & kEndOfFrame) m_frame_ends = true;
  }
  return update;
}

NetworkClock::Update NetworkClock::Commit() {
  const bool date_now = m_date_this_run;
  const bool time_now = m_time_this_run;
  m_date_this_run = m_time_this_run = false;
  if (!date_now && !time_now) return {};
  std::optional<std::int64_t> candidate;
  if (time_now && date_now) {
    candidate = *m_date_days * kDayMs + *m_time_of_day_ms;
  } else if (time_now && m_cycle_start_ms) {
    // The date the reckoning is on, or the day before or after it.
    const std::int64_t reckoned = *m_cycle_start_ms;
    const std::int64_t day = FloorDiv(reckoned, kDayMs);
    for (std::int64_t d = day - 1; d <= day + 1; ++d) {
      const std::int64_t c = d * kDayMs + *m_time_of_day_ms;
      if (!candidate || std::llabs(c - reckoned) < std::llabs(*candidate - reckoned)) candidate = c;
    }
  } else if (time_now && m_date_days) {
    candidate = *m_date_days * kDayMs + *m_time_of_day_ms;
  } else if (date_now && m_cycle_start_ms) {
    candidate = *m_date_days * kDayMs + (*m_cycle_start_ms - FloorDiv(*m_cycle_start_ms, kDayMs) * kDayMs);
  } else if (date_now && m_time_of_day_ms) {
    candidate = *m_date_days * kDayMs + *m_time_of_day_ms;
  }
  if (!candidate) return {};
  if (!m_cycle_start_ms) {
    m_cycle_start_ms = candidate;
    return Update{Change::Known, {}, *Now()};
  }
  const NetworkDateTime before = *Now();
  const bool jumped = std::llabs(*candidate - *m_cycle_start_ms) > kJumpToleranceMs;
  m_cycle_start_ms = candidate;
  if (!jumped) return {};
  return Update{Change::Jumped, before, *Now()};
}

}  // namespace recvdev

// DebugLog: the ring of stamped lines, finding the oldest line at open, and the writers.
#include "config/debug_log.h"

#include <winplat/base.h>
#include <winplat/time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace recvdev {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; months and days out
// of range carry over as a calendar conversion would.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  if (month <= 0) {
    month += 12;
    year -= 1;
  }
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads the stamp at the start of a line as seconds on a local standard
// time scale. The two-digit year is widened with 1970 as the pivot, so that
// lines from 2000 on sort after those of the 1990s and never fail to parse.
bool ParseStamp(const char (&bytes)[DebugLog::kStampLength + 1], std::int64_t& seconds) {
  if (std::strlen(bytes) < 17) return false;
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(bytes, "%d/%d/%d %d:%d:%d", &month, &day, &year, &hour, &minute, &second) != 6) return false;
  if (month < 1 || month > 12) return false;
  if (year < 0 || year > 99) return false;  // the stamp has two digits; anything else was not written by the log
  const std::int64_t full_year = year < 70 ? 2000 + year : 1900 + year;
  seconds = DaysFromCivil(full_year, month, day) * 86400 + std::int64_t{hour} * 3600 +
            std::int64_t{minute} * 60 + second;
  return true;
}

void FormatStamp(char (&out)[DebugLog::kStampLength + 1]) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::snprintf(out, sizeof out, "%02u/%02u/%02u %02u:%02u:%02u  ", unsigned{now.wMonth} % 100u,
                unsigned{now.wDay} % 100u, unsigned{now.wYear} % 100u, unsigned{now.wHour} % 100u,
                unsigned{now.wMinute} % 100u, unsigned{now.wSecond} % 100u);
}

}  // namespace

DebugLog::~DebugLog() {
  if (IsOpen()) DebugLog::Close();
}

bool DebugLog::Open(const char* path, DWORD line_length, DWORD line_count) {
  std::lock_guard lock(m_mutex);
  if (line_length < kMinLineLength || line_count == 0) return false;
  // Positions go through the signed 32-bit seek of DiskFile.
  if (std::uint64_t{line_length} * line_count > 0x7FFFFFFFu) return false;
  m_line_length = line_length;
  m_line_count = line_count;
  m_line_buffer.reset(new (std::nothrow) char[line_length]);
  if (!m_line_buffer) return false;
  std::memset(m_line_buffer.get(), ' ', line_length);
  m_line_buffer[line_length - 2] = '\r';
  m_line_buffer[line_length - 1] = '\n';
  if (!DiskFile::Open(path, kDebugLogFlags)) {
    m_line_buffer.reset();
    return false;
  }
  try {
    LocateWritePosition();
    WriteLine("Opening Log");
  } catch (DWORD) {
    DiskFile::Close();
    m_line_buffer.reset();
    return false;
  }
  return true;
}

void DebugLog::BlankLines(DWORD first) {
  Seek(static_cast<LONG>(first * m_line_length), FILE_BEGIN);
  for (DWORD line = first; line < m_line_count; ++line) Write(m_line_buffer.get(), m_line_length);
}

void DebugLog::LocateWritePosition() {
  m_column = 0;
  m_current_line = 0;
  const DWORD expected = m_line_length * m_line_count;
  if (Length() != expected) {
    Seek(static_cast<LONG>(expected), FILE_BEGIN);
    if (!SetEndOfFile(m_handle)) throw static_cast<DWORD>(GetLastError());
    BlankLines(0);
  }
  std::int64_t previous = 0;
  for (DWORD line = 0; line < m_line_count; ++line) {
    Seek(static_cast<LONG>(line * m_line_length), FILE_BEGIN);
    char stamp[kStampLength + 1] = {};
    Read(stamp, kStampLength);
    std::int64_t time = 0;
    if (!ParseStamp(stamp, time)) {
      m_current_line = line;
      BlankLines(line);
      break;
    }
    if (time - previous < 0) {
      m_current_line = line;
      break;
    }
    previous = time;
  }
  Seek(static_cast<LONG>(m_current_line * m_line_length), FILE_BEGIN);
}

void DebugLog::EndOthersLine() {
  if (m_column != 0 && m_line_owner != std::this_thread::get_id()) EndLine();
}

void DebugLog::Append(const char* text, DWORD length) {
  if (m_column == 0) {
    m_line_owner = std::this_thread::get_id();
    char stamp[kStampLength + 1];
    FormatStamp(stamp);
    Write(stamp, kStampLength);
    m_column = kStampLength;
  }
  const DWORD room = m_line_length - m_column - 2;
  const DWORD count = length < room ? length : room;
  Write(text, count);
  m_column += count;
  if (m_tap) m_tap_line.append(text, count);
}

void DebugLog::EndLine() {
  if (m_column == 0) return;
  Write(m_line_buffer.get() + m_column, m_line_length - m_column);
  m_column = 0;
  if (m_tap) m_tap(m_tap_line.c_str());
  m_tap_line.clear();
  if (++m_current_line == m_line_count) {
    m_current_line = 0;
    Rewind();
  }
}

void DebugLog::SetLineTap(std::function<void(const char*)> tap) {
  std::lock_guard lock(m_mutex);
  m_tap = std::move(tap);
  m_tap_line.clear();
}

void DebugLog::WriteLine(const char* text) {
  std::lock_guard lock(m_mutex);
  EndLine();
  Append(text, static_cast<DWORD>(std::strlen(text)));
  EndLine();
}

int DebugLog::Printf(const char* format, ...) {
  std::lock_guard lock(m_mutex);
  if (!IsOpen()) return 0;
  char text[kFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (formatted < 0) return 0;
  const std::size_t length = std::strlen(text);  // cut to the buffer when longer
  try {
    if (length != 0) EndOthersLine();  // an empty text writes nothing
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (text[i] == '\n') {
        Append(text + start, static_cast<DWORD>(i - start));
        EndLine();
        start = i + 1;
      }
    }
    if (start < length) Append(text + start, static_cast<DWORD>(length - start));
  } catch (DWORD) {
    DiskFile::Close();
    return 0;
  }
  return 1;
}

int DebugLog::HexDump(const void* bytes, DWORD count) {
  std::lock_guard lock(m_mutex);
  if (!IsOpen()) return 0;
  const auto* data = static_cast<const unsigned char*>(bytes);
  if (count != 0) EndOthersLine();
  for (DWORD i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02lx ", static_cast<unsigned long>(data[i]));
    Append(hex, 3);
  }
  return 1;
}

void DebugLog::Close() {
  std::lock_guard lock(m_mutex);
  if (IsOpen()) {
    try {
      WriteLine("Closing Log");
      Flush();
    } catch (DWORD) {
      // Closing goes on: a log whose last line failed must still let go of its file.
    }
    DiskFile::Close();
  }
  m_line_buffer.reset();
  m_column = 0;
}

}  // namespace recvdev

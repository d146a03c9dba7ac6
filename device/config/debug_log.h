// DebugLog: the device module's diagnostic log, a ring of fixed-width stamped lines in one file.
#pragma once

#include "config/disk_file.h"

#include <winplat/types.h>

#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <thread>

namespace recvdev {

// The file is line_length x line_count bytes. Every line is a stamp
// "MM/DD/YY HH:MM:SS", two blanks, text, blank padding and CR LF; a blank
// line is all blanks and CR LF. Reopening continues at the oldest line,
// found by the stamps. Once closed (by Close, a failed Open, or a file error
// inside Printf) the log stays closed and writes are dropped.
//
// Threads: every public operation holds the log's lock. An open line (text
// after the last newline) belongs to the thread that began it: that thread's
// next write continues it, while a write from another thread first ends it
// as it stands and starts a line of its own. So no line ever holds the text
// of two threads, and no thread waits for another to finish its line.
class DebugLog : public DiskFile {
 public:
  static constexpr DWORD kMinLineLength = 30;
  static constexpr DWORD kStampLength = 19;  // stamp and its two blanks
  static constexpr DWORD kFormatBufferSize = 512;

  DebugLog() = default;
  ~DebugLog() override;

  // Opens or creates the file (flag word 0x3022), sizes it, finds the write
  // position and writes "Opening Log". False for a line length below 30, a
  // line count of 0, a file larger than 2 GB, or any file error.
  bool Open(const char* path, DWORD line_length, DWORD line_count);

  // Writes "Closing Log", flushes and closes. Errors are swallowed; the
  // handle is closed whatever happened before.
  void Close() override;

  // printf into a 512-byte buffer (longer text is cut there), then each
  // newline ends a line; text after the last newline stays on the open line.
  // 1 when written; 0 when the log is closed, the format fails, or a file
  // error happened (which closes the log for good).
  int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Ends any open line, writes `text` as one line and ends it. Throws the
  // file error (DWORD) on failure; expects an open log.
  void WriteLine(const char* text);

  // Appends each byte as two lowercase hex digits and a blank to the open
  // line (cut at the end of the line like any text). 1, or 0 when the log is
  // closed. File errors are thrown (DWORD) to the caller.
  int HexDump(const void* bytes, DWORD count);

  // Called with each finished line's text (no stamp) on the writing
  // thread, under the log's lock; an empty function removes it.
  void SetLineTap(std::function<void(const char*)> tap);

 private:
  // The ring's open is DebugLog::Open; DiskFile's own is only for the log.
  using DiskFile::Open;

  void LocateWritePosition();
  void BlankLines(DWORD first);
  void Append(const char* text, DWORD length);
  void EndLine();
  void EndOthersLine();

  std::recursive_mutex m_mutex;
  DWORD m_line_length = 0;
  DWORD m_line_count = 0;
  DWORD m_current_line = 0;
  DWORD m_column = 0;
  std::thread::id m_line_owner;
  std::unique_ptr<char[]> m_line_buffer;
  std::function<void(const char*)> m_tap;
  std::string m_tap_line;
};

}  // namespace recvdev

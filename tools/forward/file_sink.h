// Forwarding to a JSON-lines file: one line per record, appended, reopened on request for log rotation.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace forward {

// Each record goes out in one write() on a file opened with O_APPEND, so a
// reader never sees half a line from us, and a reopen, done only between
// two writes, never splits one.
class FileSink {
 public:
  // nullptr with `error` set when the file cannot be opened.
  static std::unique_ptr<FileSink> Open(const std::string& path, std::string& error);
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Appends `line` and a newline; before it, reopens the file if that was
  // asked for. False with `error` set when the write (or the reopen) failed;
  // after a failed reopen the old file keeps taking records.
  bool Write(std::string_view line, std::string& error);

  // Safe from a signal handler or another thread: the next Write reopens
  // the path (a rotated file is let go; a new one is created).
  void RequestReopen() { m_reopen.store(true, std::memory_order_release); }

  const std::string& Path() const { return m_path; }

 private:
  FileSink(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  const std::string m_path;
  int m_fd;
  std::atomic<bool> m_reopen{false};
};

}  // namespace forward

// The JSON-lines file sink.
#include "file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace forward {

namespace {

int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

std::unique_ptr<FileSink> FileSink::Open(const std::string& path, std::string& error) {
  const int fd = OpenForAppend(path);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<FileSink>(new FileSink(path, fd));
}

FileSink::~FileSink() { ::close(m_fd); }

bool FileSink::Write(std::string_view line, std::string& error) {
  bool ok = true;
  if (m_reopen.exchange(false, std::memory_order_acq_rel)) {
    const int fd = OpenForAppend(m_path);
    if (fd < 0) {
      error = "cannot reopen " + m_path + ": " + std::strerror(errno) + "; still writing to the file it had open";
      ok = false;
    } else {
      ::close(m_fd);
      m_fd = fd;
    }
  }
  std::string record;
  record.reserve(line.size() + 1);
  record.append(line);
  record += '\n';
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(m_fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write to " + m_path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ok;
}

}  // namespace forward

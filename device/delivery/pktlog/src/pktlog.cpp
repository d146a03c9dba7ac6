// Packet log reader and buffered writer on POSIX descriptors.
#include "pktlog/pktlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pktlog {
namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

std::string Reason(const std::string& what, const std::string& name) {
  return what + " '" + name + "': " + std::strerror(errno);
}

}  // namespace

Reader::Reader(const std::string& path)
    : m_name(path), m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes)) {
  if (path == "-") {
    m_fd = STDIN_FILENO;
    m_name = "<stdin>";
    return;
  }
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) throw Error(Reason("cannot open", path));
  m_owns_fd = true;
}

Reader::~Reader() {
  if (m_owns_fd) ::close(m_fd);
}

std::size_t Reader::Read(std::span<std::uint32_t> out) {
  std::size_t count = 0;
  while (count < out.size()) {
    if (m_end - m_begin >= kRecordSize) {
      const std::size_t records = std::min((m_end - m_begin) / kRecordSize, out.size() - count);
      for (std::size_t i = 0; i < records; ++i) {
        out[count++] = DecodeRecord(m_buffer.get() + m_begin);
        m_begin += kRecordSize;
      }
      continue;
    }
    if (m_at_end) break;
    // Keep the partial record at the front and refill behind it.
    const std::size_t left = m_end - m_begin;
    std::memmove(m_buffer.get(), m_buffer.get() + m_begin, left);
    m_begin = 0;
    m_end = left;
    const ssize_t n = ::read(m_fd, m_buffer.get() + m_end, kBufferBytes - m_end);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(Reason("cannot read", m_name));
    }
    if (n == 0) {
      m_at_end = true;
      m_trailing = static_cast<unsigned>(m_end - m_begin);
      break;
    }
    m_end += static_cast<std::size_t>(n);
  }
  m_records += count;
  return count;
}

Contents ReadAll(const std::string& path) {
  Reader reader(path);
  Contents contents;
  std::vector<std::uint32_t> batch(64 * 1024);
  while (std::size_t n = reader.Read(batch)) contents.words.insert(contents.words.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
  contents.trailing_bytes = reader.TrailingBytes();
  return contents;
}

Writer::Writer(const std::string& path) : m_name(path), m_buffer(kBufferBytes) {
  if (path == "-") {
    m_fd = STDOUT_FILENO;
    m_name = "<stdout>";
    return;
  }
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_fd < 0) throw Error(Reason("cannot create", path));
  m_owns_fd = true;
}

Writer::~Writer() {
  try {
    if (m_fd >= 0) Close();
  } catch (const Error&) {
    // Nowhere to report from a destructor; Close() is the reporting path.
  }
}

void Writer::Write(std::uint32_t word) { Write(std::span<const std::uint32_t>(&word, 1)); }

void Writer::Write(std::span<const std::uint32_t> words) {
  if (m_fd < 0) throw Error("write to closed packet log '" + m_name + "'");
  for (std::uint32_t w : words) {
    if (m_used + kRecordSize > m_buffer.size()) Flush();
    const std::array<std::uint8_t, 4> record = EncodeRecord(w);
    std::memcpy(m_buffer.data() + m_used, record.data(), kRecordSize);
    m_used += kRecordSize;
    ++m_records;
  }
}

void Writer::Flush() {
  std::size_t done = 0;
  while (done < m_used) {
    const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_used - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Keep what was not written, so nothing handed over is lost or written twice.
      std::memmove(m_buffer.data(), m_buffer.data() + done, m_used - done);
      m_used -= done;
      throw Error(Reason("cannot write", m_name));
    }
    done += static_cast<std::size_t>(n);
  }
  m_used = 0;
}

void Writer::Close() {
  if (m_fd < 0) return;
  try {
    Flush();
  } catch (...) {
    if (m_owns_fd) ::close(m_fd);
    m_fd = -1;
    throw;
  }
  const int fd = m_fd;
  m_fd = -1;
  if (m_owns_fd && ::close(fd) != 0) throw Error(Reason("cannot close", m_name));
}

}  // namespace pktlog

// Packet log files read and written through POSIX descriptors, for the tools, tests and benchmarks.
#pragma once

#include "pktlog/format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pktlog {

// An I/O failure, with a one-line reason naming the file ("cannot open 'x.pkt': No such file or directory").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the records of a file or of an open descriptor in batches. A trailing part of a record
// (1 to 3 bytes) is not a record: Read stops before it and TrailingBytes() tells how many there
// were once the end is reached. Blocking reads; one thread.
class Reader {
 public:
  // Opens `path`; "-" reads standard input. Throws Error.
  explicit Reader(const std::string& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Fills up to out.size() words; returns how many (0 at the end). Throws Error on a read failure.
  std::size_t Read(std::span<std::uint32_t> out);
  bool AtEnd() const { return m_at_end; }
  std::uint64_t RecordsRead() const { return m_records; }
  unsigned TrailingBytes() const { return m_trailing; }
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  int m_fd = -1;
  bool m_owns_fd = false;
  bool m_at_end = false;
  std::uint64_t m_records = 0;
  unsigned m_trailing = 0;
  // Not zero-filled: a small file touches only the pages it reads into.
  std::unique_ptr<std::uint8_t[]> m_buffer;
  std::size_t m_begin = 0;  // unread bytes are m_buffer[m_begin, m_end)
  std::size_t m_end = 0;
};

// A whole log in memory.
struct Contents {
  std::vector<std::uint32_t> words;
  unsigned trailing_bytes = 0;
};
Contents ReadAll(const std::string& path);

// Buffered writer of records. Creates or truncates `path` ("-" writes standard output). Close()
// flushes and reports failures; the destructor flushes but cannot report, so call Close().
class Writer {
 public:
  explicit Writer(const std::string& path);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Write(std::uint32_t word);
  void Write(std::span<const std::uint32_t> words);
  void Flush();   // throws Error
  void Close();   // flush and close; throws Error
  std::uint64_t RecordsWritten() const { return m_records; }

 private:
  std::string m_name;
  int m_fd = -1;
  bool m_owns_fd = false;
  std::uint64_t m_records = 0;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_used = 0;
};

}  // namespace pktlog

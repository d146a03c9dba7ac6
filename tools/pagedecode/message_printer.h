// Formats what pagedecode prints: messages, events and packet errors, as text or JSON lines.
#pragma once

#include <pagestack/pagestack.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace pagedecode {

enum class Format { Text, JsonLines };

// Output through one large buffer written with fwrite; not thread-safe.
class MessagePrinter {
 public:
  MessagePrinter(std::FILE* out, Format format) : m_out(out), m_format(format) {}
  ~MessagePrinter() { Flush(); }
  MessagePrinter(const MessagePrinter&) = delete;
  MessagePrinter& operator=(const MessagePrinter&) = delete;

  // The name is kept as given and, for JSON lines, escaped once here rather than per line.
  void SetFile(std::string_view name);
  void SetRecord(std::uint64_t record) { m_record = record; }
  // The run-wide index of the next message printed.
  void SetIndex(std::uint64_t index) { m_index = index; }
  // Messages printed from now on were still being assembled when the log ended: their status
  // gains the word "cut-by-end-of-log".
  void SetCutByEnd(bool cut) { m_cut_by_end = cut; }

  // One delivered message: its identifier, its 14 attribute bytes, the bytes CVFSGetMsg
  // returned for a buffer of exactly the character total, and that call's
  // last error (0 on success).
  void Message(BYTE id, const BYTE* attributes, const BYTE* text, unsigned length, DWORD get_msg_error);
  // A status report, runtime event or control word.
  void Event(DWORD kind, DWORD value);
  // A packet that CVFSProcessPacket refused.
  void PacketError(std::uint32_t word, DWORD code);

  // Writes the buffer out; false if the output failed.
  bool Flush();
  std::uint64_t Messages() const { return m_index; }

 private:
  void Put(char c) {
    if (m_used == sizeof m_buffer) Flush();
    m_buffer[m_used++] = c;
  }
  // Inline so that the many short literal pieces become a few fixed-size moves.
  void Put(std::string_view s) {
    if (s.size() <= sizeof m_buffer - m_used) {
      std::memcpy(m_buffer + m_used, s.data(), s.size());
      m_used += s.size();
      return;
    }
    PutLong(s);
  }
  void PutLong(std::string_view s);
  void Reserve(std::size_t n) {
    if (sizeof m_buffer - m_used < n) Flush();
  }
  void PutUnsigned(std::uint64_t v);
  void PutHex(const BYTE* bytes, std::size_t n);
  void PutHex32(std::uint32_t v);
  void PutJsonBytes(const BYTE* bytes, std::size_t n);
  void PutTextBytes(const BYTE* bytes, std::size_t n);
  void PutStatusWords(BYTE status, char separator, bool quoted);
  void PutErrorText(DWORD code, bool json);

  std::FILE* m_out;
  Format m_format;
  std::string_view m_file;
  std::string m_file_json;  // m_file as a quoted JSON string
  std::uint64_t m_record = 0;
  std::uint64_t m_index = 0;
  bool m_failed = false;
  bool m_cut_by_end = false;
  std::size_t m_used = 0;
  char m_buffer[1 << 20];
};

}  // namespace pagedecode

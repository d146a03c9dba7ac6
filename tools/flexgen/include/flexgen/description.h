// Reader of packet descriptions: the text format, one item per line, that pktgen turns into a stream.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flexgen/stream.h"

namespace flexgen {

// A description that cannot be read: where (name:line) and why, as one line of text
// ("msgs.txt:12: unknown item 'alpah'").
class DescriptionError : public std::runtime_error {
 public:
  DescriptionError(std::string source, unsigned line, const std::string& reason)
      : std::runtime_error(source + ":" + std::to_string(line) + ": " + reason),
        m_source(std::move(source)),
        m_line(line),
        m_reason(reason) {}
  const std::string& Source() const { return m_source; }
  unsigned Line() const { return m_line; }
  const std::string& Reason() const { return m_reason; }

 private:
  std::string m_source;
  unsigned m_line;
  std::string m_reason;
};

// Reads a whole description into `stream` (items after the ones already in it). `source` names
// the text in errors. The format is documented in docs/packet-descriptions.md. Throws
// DescriptionError for the first bad line, including a frame that cannot be laid out (reported at
// its `frame` line); nothing is lost from the caller's data since the stream is the caller's.
// Lines that are read but will not decode as written (a message shared by more addresses than
// the decoder follows) are added to `warnings`, when given, as "name:line: reason".
void ReadDescription(std::string_view text, std::string_view source, Stream& stream,
                     std::vector<std::string>* warnings = nullptr);

// Convenience: the packets of a description.
std::vector<std::uint32_t> DescriptionWords(std::string_view text, std::string_view source = "<text>");

}  // namespace flexgen

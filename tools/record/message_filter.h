// MessageFilter: which delivered messages a tool passes on, by source, kind, error indicator and a text pattern.
#pragma once

#include <recvdev/recvdev.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msgrecord {

// Criteria given with the same option are alternatives (any one matches);
// different options must all match. With no criteria every message passes.
//   --source PRIMARY[/SECONDARY]  address 0 to 0x1FFFFF, decimal or 0x hex;
//                                 without a secondary, any secondary matches
//   --kind WORD                   numeric, alphanumeric, tone-only, other (KindWord)
//   --error WORD                  ok, errors, incomplete (ErrorWord)
//   --match REGEX                 POSIX extended regular expression searched in
//                                 the text's bytes (case-sensitive); once only
// Not thread-safe to change; Accepts may be called from one thread at a time.
class MessageFilter {
 public:
  MessageFilter();
  ~MessageFilter();
  MessageFilter(MessageFilter&&) noexcept;
  MessageFilter& operator=(MessageFilter&&) noexcept;

  // Whether `option` is one of the filter's options (each takes a value).
  static bool IsOption(std::string_view option);
  // Adds one criterion; the reason as one line ("--kind: unknown kind 'alpha'
  // (numeric, alphanumeric, tone-only, other)") when the value is bad.
  std::optional<std::string> Add(std::string_view option, std::string_view value);

  bool Accepts(const tagWIRELESS_MESSINFO& info, std::string_view text) const;
  bool Empty() const;

 private:
  struct Source {
    DWORD primary;
    std::optional<DWORD> secondary;
  };
  struct Pattern;
  std::vector<Source> m_sources;
  std::vector<std::string> m_kinds;
  std::vector<std::string> m_errors;
  std::unique_ptr<Pattern> m_pattern;
};

// Parses PRIMARY or PRIMARY/SECONDARY (each 0 to 0x1FFFFF, decimal or 0x hex);
// a missing secondary stays empty.
struct AddressArg {
  DWORD primary;
  std::optional<DWORD> secondary;
};
std::optional<AddressArg> ParseAddressArg(std::string_view text);

}  // namespace msgrecord

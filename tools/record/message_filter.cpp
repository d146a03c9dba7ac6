// Filtering of delivered messages by the tools' command-line criteria.
#include "message_filter.h"

#include "message_record.h"

#include <regex.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace msgrecord {

namespace {

constexpr DWORD kAddressMask = 0x1FFFFF;
constexpr const char* kKindWords[] = {"numeric", "alphanumeric", "tone-only", "other"};
constexpr const char* kErrorWords[] = {"ok", "errors", "incomplete"};

std::optional<DWORD> ParseAddressNumber(std::string_view text) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > kAddressMask) return std::nullopt;
  return static_cast<DWORD>(value);
}

template <std::size_t N>
std::optional<std::string> TakeWord(std::vector<std::string>& into, std::string_view option, std::string_view value,
                                    const char* const (&words)[N], const char* what) {
  if (std::find(std::begin(words), std::end(words), value) == std::end(words)) {
    std::string list;
    for (const char* w : words) list += (list.empty() ? "" : ", ") + std::string(w);
    return std::string(option) + ": unknown " + what + " '" + std::string(value) + "' (" + list + ")";
  }
  into.emplace_back(value);
  return std::nullopt;
}

bool Contains(const std::vector<std::string>& words, const char* word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// Owns a compiled expression; a failed regcomp leaves nothing to free.
struct MessageFilter::Pattern {
  Pattern() = default;
  ~Pattern() {
    if (compiled_ok) regfree(&compiled);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  regex_t compiled{};
  bool compiled_ok = false;
};

MessageFilter::MessageFilter() = default;
MessageFilter::~MessageFilter() = default;
MessageFilter::MessageFilter(MessageFilter&&) noexcept = default;
MessageFilter& MessageFilter::operator=(MessageFilter&&) noexcept = default;

std::optional<AddressArg> ParseAddressArg(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<DWORD> primary = ParseAddressNumber(text.substr(0, slash));
  if (!primary) return std::nullopt;
  if (slash == std::string_view::npos) return AddressArg{*primary, std::nullopt};
  const std::optional<DWORD> secondary = ParseAddressNumber(text.substr(slash + 1));
  if (!secondary) return std::nullopt;
  return AddressArg{*primary, *secondary};
}

bool MessageFilter::IsOption(std::string_view option) {
  return option == "--source" || option == "--kind" || option == "--error" || option == "--match";
}

std::optional<std::string> MessageFilter::Add(std::string_view option, std::string_view value) {
  if (option == "--source") {
    const std::optional<AddressArg> address = ParseAddressArg(value);
    if (!address) {
      return "--source: bad address '" + std::string(value) + "' (PRIMARY or PRIMARY/SECONDARY, 0 to 0x1FFFFF)";
    }
    m_sources.push_back({address->primary, address->secondary});
    return std::nullopt;
  }
  if (option == "--kind") return TakeWord(m_kinds, option, value, kKindWords, "kind");
  if (option == "--error") return TakeWord(m_errors, option, value, kErrorWords, "error indicator");
  if (option == "--match") {
    if (m_pattern) return std::string("--match: given twice (one pattern; use | for alternatives)");
    const std::string copy(value);
    auto pattern = std::make_unique<Pattern>();
    const int code = regcomp(&pattern->compiled, copy.c_str(), REG_EXTENDED | REG_NOSUB);
    if (code != 0) {
      char reason[256];
      regerror(code, &pattern->compiled, reason, sizeof reason);
      return "--match: bad regular expression '" + copy + "': " + reason;
    }
    pattern->compiled_ok = true;
    m_pattern = std::move(pattern);
    return std::nullopt;
  }
  return "unknown filter option '" + std::string(option) + "'";
}

bool MessageFilter::Empty() const { return m_sources.empty() && m_kinds.empty() && m_errors.empty() && !m_pattern; }

bool MessageFilter::Accepts(const tagWIRELESS_MESSINFO& info, std::string_view text) const {
  if (!m_sources.empty() &&
      std::none_of(m_sources.begin(), m_sources.end(), [&](const Source& s) {
        return s.primary == info.source_primary && (!s.secondary || *s.secondary == info.source_secondary);
      })) {
    return false;
  }
  if (!m_kinds.empty() && !Contains(m_kinds, KindWord(info))) return false;
  if (!m_errors.empty() && !Contains(m_errors, ErrorWord(info.error_indicator))) return false;
  if (m_pattern) {
    // The text's own bounds, so a NUL byte in it does not end the search.
    regmatch_t range[1];
    range[0].rm_so = 0;
    range[0].rm_eo = static_cast<regoff_t>(text.size());
    const std::string copy(text);
    if (regexec(&m_pattern->compiled, copy.c_str(), 1, range, REG_STARTEND) != 0) return false;
  }
  return true;
}

}  // namespace msgrecord

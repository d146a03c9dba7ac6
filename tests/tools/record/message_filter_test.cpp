// MessageFilter: each criterion, alternatives within one option, all options together, and bad values.
#include <message_filter.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Page {
  DWORD primary, secondary, kind, indicator;
  std::string text;
};

tagWIRELESS_MESSINFO InfoOf(const Page& p) {
  return tagWIRELESS_MESSINFO{28, static_cast<DWORD>(p.text.size()), p.kind, p.primary, p.secondary, p.indicator, 0};
}

const std::vector<Page> kPages = {
    {0x1234, 0, 2, 0, "FIRE AT DOCK 4"},      // 0
    {0x1234, 7, 1, 0, "555-0123"},            // 1
    {4661, 0, 2, 3, "fire drill"},            // 2
    {4661, 0, 2, 0, ""},                      // 3 tone-only
    {99, 1, 0, 0xFFFF, std::string("A\0FIRE", 6)},  // 4 other, incomplete, a NUL inside
};

std::vector<int> Passing(const std::vector<std::pair<const char*, const char*>>& options) {
  msgrecord::MessageFilter filter;
  for (const auto& [option, value] : options) {
    const std::optional<std::string> error = filter.Add(option, value);
    EXPECT_FALSE(error) << *error;
  }
  std::vector<int> passing;
  for (std::size_t i = 0; i < kPages.size(); ++i) {
    if (filter.Accepts(InfoOf(kPages[i]), kPages[i].text)) passing.push_back(static_cast<int>(i));
  }
  return passing;
}

TEST(MessageFilter, CriteriaSelectTheMessages) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> options;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{}, {0, 1, 2, 3, 4}},
      {{{"--source", "0x1234"}}, {0, 1}},
      {{{"--source", "4660/7"}}, {1}},
      {{{"--source", "4660/0"}}, {0}},
      {{{"--source", "0x1234/7"}, {"--source", "99/1"}}, {1, 4}},
      {{{"--kind", "alphanumeric"}}, {0, 2}},
      {{{"--kind", "tone-only"}, {"--kind", "numeric"}}, {1, 3}},
      {{{"--kind", "other"}}, {4}},
      {{{"--error", "ok"}}, {0, 1, 3}},
      {{{"--error", "errors"}, {"--error", "incomplete"}}, {2, 4}},
      {{{"--match", "FIRE"}}, {0, 4}},
      {{{"--match", "^[Ff][Ii][Rr][Ee]"}}, {0, 2}},
      {{{"--match", "DOCK [0-9]+$"}}, {0}},
      {{{"--match", "^$"}}, {3}},
      {{{"--source", "4661"}, {"--kind", "alphanumeric"}, {"--error", "ok"}}, {}},
      {{{"--source", "4661"}, {"--kind", "alphanumeric"}, {"--match", "drill"}}, {2}},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& [o, v] : c.options) name += std::string(o) + " " + v + " ";
    EXPECT_EQ(Passing(c.options), c.want) << name;
  }
}

TEST(MessageFilter, BadValuesAreRefusedWithAReason) {
  struct Case {
    const char* option;
    const char* value;
    const char* reason_part;
  };
  const Case cases[] = {
      {"--source", "0x200000", "--source: bad address '0x200000'"},
      {"--source", "12/", "bad address"},
      {"--source", "-1", "bad address"},
      {"--source", "", "bad address"},
      {"--kind", "alpha", "--kind: unknown kind 'alpha' (numeric, alphanumeric, tone-only, other)"},
      {"--error", "bad", "--error: unknown error indicator 'bad' (ok, errors, incomplete)"},
      {"--match", "(unclosed", "--match: bad regular expression '(unclosed': "},
      {"--match", "a{2,1}", "--match: bad regular expression"},
      {"--color", "red", "unknown filter option '--color'"},
  };
  for (const Case& c : cases) {
    msgrecord::MessageFilter filter;
    const std::optional<std::string> error = filter.Add(c.option, c.value);
    ASSERT_TRUE(error) << c.option << " " << c.value;
    EXPECT_NE(error->find(c.reason_part), std::string::npos) << *error;
    EXPECT_TRUE(filter.Empty()) << c.option << " " << c.value;
  }
  msgrecord::MessageFilter twice;
  EXPECT_FALSE(twice.Add("--match", "A"));
  EXPECT_TRUE(twice.Add("--match", "B"));
  EXPECT_TRUE(msgrecord::MessageFilter::IsOption("--kind"));
  EXPECT_FALSE(msgrecord::MessageFilter::IsOption("--jsonl"));
}

}  // namespace

// Tests of the INF parser and of the INF services over files.
#include "setup/inf_file.h"

#include <winplat/setup.h>

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using winplat::setup::InfError;
using winplat::setup::InfFile;
using winplat::setup::InfLine;

namespace {

InfFile Parsed(const std::string& text) {
  InfFile inf;
  InfError error;
  EXPECT_TRUE(InfFile::Parse(text, inf, error)) << error.line << ": " << error.message;
  return inf;
}

std::vector<std::string> Fields(const InfFile& inf, const char* section, const char* key) {
  const InfLine* line = inf.Key(section, key);
  return line == nullptr ? std::vector<std::string>{"<missing>"} : line->fields;
}

struct Malformed {
  const char* text;
  std::size_t line;
  const char* message;
};

TEST(InfParse, EveryMalformedKindNamesItsLine) {
  const Malformed cases[] = {
      {"[Version]\nSignature=\"$CHICAGO$\n", 2, "unterminated quoted string"},
      {"; a comment first\nkey=value\n", 2, "line outside any section"},
      {"[A]\nk=1\n[B\n", 3, "section name without closing ]"},
      {"[A]\n\n[  ]\n", 3, "empty section name"},
      {"[A] x\n", 1, "text after a section name"},
      {"[A]\n = v\n", 2, "empty key name"},
      {"[A]\na,b = v\n", 2, "comma in a key name"},
      {"[A]\nk=%Missing%\n[Strings]\nOther=1\n", 2, "unknown string %Missing%"},
      {"[A]\nk=50%\n", 2, "unterminated %name% reference"},
      {"[Manufacturer]\n%Mfg%=Models\n[Strings]\nMfg=\"\"\n", 2, "empty key name after substitution"},
      {"[A]\nk=a\\\n", 2, "line continuation at the end of the file"},
      {"[A]\nk=a\x01" "b\n", 2, "control character in the line"},
      {"[A]\r\nk=1\r\n[B\r\n", 3, "section name without closing ]"},
      // A continued line counts all its physical lines.
      {"[A]\nk=a,\\\n  b\n[C\n", 4, "section name without closing ]"},
      // A substitution fault is reported at the line where the use starts.
      {"[A]\nk=a,\\\n%X%\n", 2, "unknown string %X%"},
  };
  for (const Malformed& c : cases) {
    InfFile inf;
    InfError error;
    EXPECT_FALSE(InfFile::Parse(c.text, inf, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_TRUE(inf.Sections().empty()) << c.text;
  }
}

TEST(InfParse, QuotesCommasCommentsAndBlanks) {
  InfFile inf = Parsed(
      "[S]\n"
      "list = \"a, b\" , c ,,d  ; a comment\n"
      "quote = \"say \"\"hi\"\"\"\n"
      "semi = \"a;b\" ; not a comment inside quotes\n"
      "inner = \" padded \"\n"
      "joined = pre\"fix\"post\n"
      "empty =\n"
      "bare line, two\n");
  EXPECT_EQ(Fields(inf, "S", "list"), (std::vector<std::string>{"a, b", "c", "", "d"}));
  EXPECT_EQ(Fields(inf, "S", "quote"), (std::vector<std::string>{"say \"hi\""}));
  EXPECT_EQ(Fields(inf, "S", "semi"), (std::vector<std::string>{"a;b"}));
  EXPECT_EQ(Fields(inf, "S", "inner"), (std::vector<std::string>{" padded "}));
  EXPECT_EQ(Fields(inf, "S", "joined"), (std::vector<std::string>{"prefixpost"}));
  EXPECT_EQ(Fields(inf, "S", "empty"), (std::vector<std::string>{}));
  const auto& lines = inf.Section("S")->lines;
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_FALSE(lines.back().has_key);
  EXPECT_EQ(lines.back().fields, (std::vector<std::string>{"bare line", "two"}));
  EXPECT_EQ(lines.back().line, 8u);
}

TEST(InfParse, SubstitutionFromStrings) {
  InfFile inf = Parsed(
      "[Manufacturer]\n"
      "%Mfg% = %MFG%.Models\n"
      "[Values]\n"
      "quoted = \"%dll%, %%\"\n"
      "mixed = x%Dll%y\n"
      "[strings]\n"
      "MFG = \"Corvane\"\n"
      "Dll = recvdev.dll\n"
      "Literal = \"%Mfg%\"\n");
  const InfLine& maker = inf.Section("Manufacturer")->lines.at(0);
  EXPECT_EQ(maker.key, "Corvane");
  EXPECT_EQ(maker.fields, (std::vector<std::string>{"Corvane.Models"}));
  EXPECT_EQ(Fields(inf, "Values", "quoted"), (std::vector<std::string>{"recvdev.dll, %"}));
  EXPECT_EQ(Fields(inf, "Values", "mixed"), (std::vector<std::string>{"xrecvdev.dlly"}));
  // [Strings] is taken as written.
  EXPECT_EQ(Fields(inf, "Strings", "Literal"), (std::vector<std::string>{"%Mfg%"}));
}

TEST(InfParse, ContinuationJoinsLinesAndKeepsNumbers) {
  InfFile inf = Parsed("[S]\nk = a,\\\n    b, \\\n c\nnext = 1\n");
  EXPECT_EQ(Fields(inf, "S", "k"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(inf.Key("S", "next")->line, 5u);
  EXPECT_EQ(inf.Key("S", "k")->line, 2u);
}

TEST(InfParse, NamesIgnoreCaseAndSectionsMerge) {
  InfFile inf = Parsed("\xEF\xBB\xBF[Version]\nSignature=$CHICAGO$\n[Other]\nx=1\n[VERSION]\nClass=Wireless\n");
  EXPECT_EQ(inf.Key("version", "SIGNATURE")->Value(), "$CHICAGO$");
  EXPECT_EQ(inf.Key("VeRsIoN", "class")->Value(), "Wireless");
  EXPECT_EQ(inf.Section("version")->name, "Version");
  EXPECT_EQ(inf.Sections().size(), 2u);
  EXPECT_EQ(inf.Section("missing"), nullptr);
  EXPECT_EQ(inf.Key("Version", "missing"), nullptr);
}

TEST(InfParse, CrLfReadsAsLf) {
  const std::string lf = "[S]\nk = \"a b\", c ; note\nm = x,\\\n y\n[Strings]\nn = 1\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  InfFile a = Parsed(lf);
  InfFile b = Parsed(crlf);
  ASSERT_EQ(a.Sections().size(), b.Sections().size());
  for (std::size_t s = 0; s < a.Sections().size(); ++s) {
    const auto& la = a.Sections()[s].lines;
    const auto& lb = b.Sections()[s].lines;
    ASSERT_EQ(la.size(), lb.size());
    for (std::size_t i = 0; i < la.size(); ++i) {
      EXPECT_EQ(la[i].key, lb[i].key);
      EXPECT_EQ(la[i].fields, lb[i].fields);
      EXPECT_EQ(la[i].line, lb[i].line);
    }
  }
}

class InfServices : public ::testing::Test {
 protected:
  void TearDown() override { SetupSetLogicalDiskPath(0, nullptr); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (m_dir.Dir() / name).string();
    recvdev_test::WriteAll(path, text);
    return path;
  }
  recvdev_test::TempDir m_dir;
};

TEST_F(InfServices, OpenReadClose) {
  std::string path = Write("r.inf", "[Strings]\nInstaller=\"RXSETUP.DLL\"\nPages=\"RXPAGES.DLL,ENUMPROPPAGES\"\n");
  HINF inf = nullptr;
  ASSERT_EQ(SetupOpenInf(path.c_str(), &inf), SETUP_OK);
  char buffer[64] = {};
  EXPECT_EQ(SetupReadInfKey(inf, "strings", "INSTALLER", buffer, sizeof(buffer)), SETUP_OK);
  EXPECT_STREQ(buffer, "RXSETUP.DLL");
  EXPECT_EQ(SetupReadInfKey(inf, "Strings", "Pages", buffer, sizeof(buffer)), SETUP_OK);
  EXPECT_STREQ(buffer, "RXPAGES.DLL,ENUMPROPPAGES");

  struct Case {
    const char* section;
    const char* key;
    int size;
    RETERR result;
  };
  const Case cases[] = {
      {"Strings", "Installer", 12, SETUP_OK},  // exactly the text and its terminator
      {"Strings", "Installer", 11, SETUP_ERR_BUFFER_TOO_SMALL},
      {"Strings", "DeviceDLL", 64, SETUP_ERR_INF_NO_KEY},
      {"Version", "Installer", 64, SETUP_ERR_INF_NO_SECTION},
      {"Strings", "Installer", 0, SETUP_ERR_INVALID_PARAMETER},
      {nullptr, "Installer", 64, SETUP_ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    char out[64] = "untouched";
    EXPECT_EQ(SetupReadInfKey(inf, c.section, c.key, out, c.size), c.result) << c.key << " " << c.size;
    if (c.result == SETUP_ERR_BUFFER_TOO_SMALL) {
      EXPECT_STREQ(out, "");
    }
  }
  EXPECT_EQ(SetupCloseInf(inf), SETUP_OK);
  EXPECT_EQ(SetupCloseInf(inf), SETUP_ERR_INVALID_HANDLE);
  EXPECT_EQ(SetupReadInfKey(inf, "Strings", "Installer", buffer, sizeof(buffer)), SETUP_ERR_INVALID_HANDLE);
}

TEST_F(InfServices, RefusedFilesSayWhereAndWhy) {
  std::string bad = Write("bad.inf", "[Version]\nClass=Wireless\n[Strings\n");
  HINF inf = reinterpret_cast<HINF>(1);
  EXPECT_EQ(SetupOpenInf(bad.c_str(), &inf), SETUP_ERR_INF_MALFORMED);
  EXPECT_EQ(inf, nullptr);
  EXPECT_EQ(winplat::SetupLastInfError(), bad + ":3: section name without closing ]");
  std::string missing = (m_dir.Dir() / "missing.inf").string();
  EXPECT_EQ(SetupOpenInf(missing.c_str(), &inf), SETUP_ERR_INF_NOT_FOUND);
  EXPECT_EQ(winplat::SetupLastInfError(), missing + ": no such file");
  EXPECT_EQ(SetupOpenInf(nullptr, &inf), SETUP_ERR_INVALID_PARAMETER);
}

TEST_F(InfServices, RelativePathsResolveFromLogicalDiskZero) {
  Write("disk.inf", "[Strings]\nWhere=disk\n");
  HINF inf = nullptr;
  ASSERT_EQ(SetupSetLogicalDiskPath(0, m_dir.Dir().c_str()), SETUP_OK);
  EXPECT_EQ(winplat::SetupLogicalDiskPath(0), m_dir.Dir().string());
  ASSERT_EQ(SetupOpenInf("disk.inf", &inf), SETUP_OK);
  char buffer[16] = {};
  EXPECT_EQ(SetupReadInfKey(inf, "Strings", "Where", buffer, sizeof(buffer)), SETUP_OK);
  EXPECT_STREQ(buffer, "disk");
  SetupCloseInf(inf);
  EXPECT_EQ(SetupSetLogicalDiskPath(0, std::string(260, 'x').c_str()), SETUP_ERR_INVALID_PARAMETER);
  EXPECT_EQ(SetupSetLogicalDiskPath(0, ""), SETUP_OK);
  EXPECT_EQ(winplat::SetupLogicalDiskPath(0), "");
}

}  // namespace

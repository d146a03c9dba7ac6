// Tests of rxreg's commands, in process and as the program.
#include "rxreg_cli.h"

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives rxreg's commands against a temporary registry file and checks exit code, output and
// stored text. Most tests go through Call, which runs RunRxreg in process with string streams in
// place of the standard ones. Calls in one test share state only through the registry file, so a
// set is visible to a later get, and ReadText shows what was really stored. The last test runs the
// built program through the shell instead, to check the numeric exit codes.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class Rxreg : public TempRegistry {
 protected:
  // The input string stands in for standard input and matters only to a command that reads it,
  // such as import with "-".
  Outcome Call(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    int code = RunRxreg(args, in, out, err);
    return {code, out.str(), err.str()};
  }
};

TEST_F(Rxreg, SetThenGetEveryKind) {
  struct Case {
    std::vector<std::string> set;
    std::string printed;
  };
  // Input and output forms may differ: a dword is printed in decimal even when given in hex, and
  // binary data is printed as lower-case pairs with commas whether or not the input had commas. An
  // empty string or empty binary value still prints a newline. The name @ is accepted for a key's
  // default value.
  const Case cases[] = {
      {{"HKLM\\Soft\\Key", "Text", "--sz", "C:\\dir \"q\""}, "C:\\dir \"q\"\n"},
      {{"HKLM\\Soft\\Key", "Empty", "--sz", ""}, "\n"},
      {{"HKLM\\Soft\\Key", "Number", "--dword", "31"}, "31\n"},
      {{"HKLM\\Soft\\Key", "Hex", "--dword", "0xFFFFFFFF"}, "4294967295\n"},
      {{"HKLM\\Soft\\Key", "Power", "--binary", "01,00"}, "01,00\n"},
      {{"HKLM\\Soft\\Key", "Packed", "--binary", "0aFF"}, "0a,ff\n"},
      {{"HKLM\\Soft\\Key", "None", "--binary", ""}, "\n"},
      {{"HKEY_CURRENT_USER\\U", "@", "--sz", "default"}, "default\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), c.set.begin(), c.set.end());
    Outcome done = Call(set);
    ASSERT_EQ(done.code, kRxregOk) << done.err;
    EXPECT_EQ(done.out, "");
    Outcome got = Call({"get", c.set[0], c.set[1]});
    EXPECT_EQ(got.code, kRxregOk) << got.err;
    EXPECT_EQ(got.out, c.printed) << c.set[1];
  }
  // The key is spelled in another case than when it was set, so this also checks that key lookup
  // ignores case.
  Outcome listing = Call({"get", "hklm\\soft\\KEY"});
  EXPECT_EQ(listing.code, kRxregOk);
  // Without a value name, get prints the registry file's own notation, in the order the values
  // were set: 31 becomes dword:0000001f. The default value is absent because it was set under
  // another key.
  EXPECT_EQ(listing.out,
            "\"Text\"=\"C:\\\\dir \\\"q\\\"\"\n\"Empty\"=\"\"\n\"Number\"=dword:0000001f\n\"Hex\"=dword:ffffffff\n"
            "\"Power\"=hex:01,00\n\"Packed\"=hex:0a,ff\n\"None\"=hex:\n");
}

TEST_F(Rxreg, ExportImportRoundTrip) {
  ASSERT_EQ(Call({"set", "HKLM\\A\\B", "x", "--dword", "7"}).code, kRxregOk);
  ASSERT_EQ(Call({"set", "HKLM\\A", "y", "--binary", "00,01,02"}).code, kRxregOk);
  ASSERT_EQ(Call({"set", "HKCU\\C", "z", "--sz", "zz"}).code, kRxregOk);
  Outcome all = Call({"export"});
  ASSERT_EQ(all.code, kRxregOk);
  // An export without a key must equal the stored file byte for byte.
  EXPECT_EQ(all.out, ReadText());
  Outcome part = Call({"export", "HKLM\\a"});
  // A key's export covers its subkeys and leaves out other trees, here HKCU\C. A comes before A\B
  // although it was set later, and the names keep their stored case although the request said "a".
  EXPECT_EQ(part.out, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"y\"=hex:00,01,02\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=dword:00000007\n");

  // Into a fresh file, from standard input and from a file.
  const std::filesystem::path other = m_dir / "other.reg";
  ASSERT_EQ(Call({"--file", other.string(), "import", "-"}, all.out).code, kRxregOk);
  EXPECT_EQ(ReadText(other), all.out);
  const std::filesystem::path saved = m_dir / "saved.reg";
  // An import can also remove things: a minus before the key name deletes that key, and a minus as
  // data deletes the value. The rest is merged into what is there, so C loses z and gains w.
  WriteText(saved, "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A\\B]\n[HKEY_CURRENT_USER\\C]\n\"z\"=-\n\"w\"=\"new\"\n");
  ASSERT_EQ(Call({"--file", other.string(), "import", saved.string()}).code, kRxregOk);
  EXPECT_EQ(Call({"--file", other.string(), "export", "HKCU"}).out,
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\C]\n\"w\"=\"new\"\n");
  EXPECT_EQ(Call({"--file", other.string(), "get", "HKLM\\A\\B"}).code, kRxregNotFound);
}

TEST_F(Rxreg, DeleteValuesAndKeys) {
  ASSERT_EQ(Call({"set", "HKLM\\A\\B", "x", "--dword", "7"}).code, kRxregOk);
  ASSERT_EQ(Call({"set", "HKLM\\A", "y", "--dword", "8"}).code, kRxregOk);
  // The value was set as y and is deleted as Y: value names ignore case too.
  EXPECT_EQ(Call({"delete", "HKLM\\A", "Y"}).code, kRxregOk);
  EXPECT_EQ(Call({"get", "HKLM\\A", "y"}).code, kRxregNotFound);
  // The key has no values left but still exists, so the delete succeeds, and it takes the subkey B
  // along.
  EXPECT_EQ(Call({"delete", "HKLM\\A"}).code, kRxregOk);
  EXPECT_EQ(Call({"get", "HKLM\\A\\B", "x"}).code, kRxregNotFound);
  // Once its last subkey is gone, a root key leaves no line behind; only the header remains.
  EXPECT_EQ(ReadText(), "REGEDIT4\n");
}

TEST_F(Rxreg, BadInputGivesOneLineAndTheRightCode) {
  ASSERT_EQ(Call({"set", "HKLM\\K", "v", "--sz", "x"}).code, kRxregOk);
  const std::string before = ReadText();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {{}, kRxregFailed, "no command given"},
      {{"frobnicate"}, kRxregFailed, "unknown command frobnicate"},
      {{"--verbose", "get"}, kRxregFailed, "unknown option --verbose"},
      {{"--file"}, kRxregFailed, "--file needs a PATH"},
      {{"get", "HKLM\\Missing"}, kRxregNotFound, "HKLM\\Missing: not found"},
      {{"get", "HKLM\\K", "w"}, kRxregNotFound, "HKLM\\K w: not found"},
      {{"delete", "HKLM\\Missing"}, kRxregNotFound, "not found"},
      {{"delete", "HKLM\\K", "w"}, kRxregNotFound, "not found"},
      {{"delete", "HKLM"}, kRxregFailed, "a root key cannot be deleted"},
      {{"get", "HKEY_USERS\\x"}, kRxregFailed, "HKEY_USERS\\x: unknown root key"},
      {{"get", "HKLM\\a\\\\b"}, kRxregFailed, "bad key path"},
      {{"get"}, kRxregFailed, "get takes KEY [VALUE]"},
      {{"set", "HKLM\\K", "v", "--dword", "-1"}, kRxregFailed, "--dword needs a number"},
      {{"set", "HKLM\\K", "v", "--dword", "4294967296"}, kRxregFailed, "--dword needs a number"},
      {{"set", "HKLM\\K", "v", "--dword", "12x"}, kRxregFailed, "--dword needs a number"},
      {{"set", "HKLM\\K", "v", "--binary", "1"}, kRxregFailed, "--binary needs hex bytes"},
      {{"set", "HKLM\\K", "v", "--binary", "01,,02"}, kRxregFailed, "--binary needs hex bytes"},
      {{"set", "HKLM\\K", "v", "--binary", "0g"}, kRxregFailed, "--binary needs hex bytes"},
      {{"set", "HKLM\\K", "v", "--float", "1"}, kRxregFailed, "set needs --sz, --dword or --binary"},
      {{"set", "HKLM\\K", "v"}, kRxregFailed, "set takes KEY VALUE"},
      {{"set", "HKLM\\K", "a\tb", "--sz", "x"}, kRxregFailed, "bad name"},
      {{"import", (m_dir / "nothing.reg").string()}, kRxregFailed, "cannot open"},
      // Control bytes of the user's are shown escaped, never sent to the terminal.
      {{"get", "HKLM\\Missing\x1b[2J\n"}, kRxregNotFound, "HKLM\\Missing\\x1b[2J\\x0a: not found"},
  };
  for (const Case& c : cases) {
    Outcome run = Call(c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("rxreg: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
  EXPECT_EQ(ReadText(), before);
}

TEST_F(Rxreg, CorruptFilesAreNamedByLine) {
  const std::string corrupt = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:xyz\n";
  WriteText(corrupt);
  // The list has commands that only read as well as ones that write: set and delete must load the
  // file before they change it, so they stop at the same line.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"export"}, {"get", "HKLM\\K"}, {"set", "HKLM\\K", "w", "--sz", "x"}, {"delete", "HKLM\\K"}}) {
    Outcome run = Call(args);
    EXPECT_EQ(run.code, kRxregFailed) << args[0];
    EXPECT_EQ(run.err.rfind("rxreg: " + m_file.string() + ":3: ", 0), 0u) << run.err;
  }
  // The failed set and delete must leave even a corrupt file exactly as it was.
  EXPECT_EQ(ReadText(), corrupt);

  // A corrupt file to import is named too, and nothing is merged.
  WriteText("REGEDIT4\n");
  const std::filesystem::path in = m_dir / "in.reg";
  WriteText(in, "REGEDIT4\n[HKEY_LOCAL_MACHINE\\New]\n\"ok\"=\"1\"\n@=hex:1,2,333\n");
  Outcome run = Call({"import", in.string()});
  EXPECT_EQ(run.code, kRxregFailed);
  EXPECT_EQ(run.err.rfind("rxreg: " + in.string() + ":4: ", 0), 0u) << run.err;
  EXPECT_EQ(ReadText(), "REGEDIT4\n");
}

// The program itself: help, and exit codes as the shell sees them.
TEST_F(Rxreg, ProgramExitCodes) {
  auto run = [&](const std::string& args) {
    const std::string out = (m_dir / "out.txt").string();
    // Standard output is redirected first and standard error then follows it, so both end up in
    // the one file.
    int status = std::system((std::string(RXREG_PATH) + " " + args + " >" + out + " 2>&1").c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out));
  };
  auto help = run("--help");
  EXPECT_EQ(help.first, 0);
  EXPECT_EQ(help.second.rfind("usage: rxreg", 0), 0u);
  EXPECT_EQ(run("set 'HKLM\\K' v --dword 5").first, 0);
  // This is a new process, so the 5 can reach it only through what the previous run stored.
  auto got = run("get 'HKLM\\K' v");
  EXPECT_EQ(got.first, 0);
  EXPECT_EQ(got.second, "5\n");
  // Plain numbers pin the codes a script would see; the named constants would silently follow a
  // change of their values.
  EXPECT_EQ(run("get 'HKLM\\K' missing").first, 1);
  EXPECT_EQ(run("bogus").first, 2);
}

}  // namespace

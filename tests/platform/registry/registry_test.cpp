// Tests of the Reg* functions over the registry file.
#include <winplat/registry.h>

#include "registry/reg_store.h"
#include "registry/reg_system.h"
#include "temp_registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// The terminating zero counts as stored data, so "COM2" becomes five bytes, and a comparison with
// what a query returns covers the zero as well.
Bytes BytesOf(const std::string& text, bool with_zero = true) {
  Bytes bytes(text.begin(), text.end());
  if (with_zero) bytes.push_back(0);
  return bytes;
}

// Opens or creates a key and closes it at the end of the scope.
class Key {
 public:
  // With create set, an existing key is opened as well and Disposition() tells the two outcomes
  // apart. Without it a missing key is an error and the disposition stays 0. The result is only
  // kept here, so each test has to check Error() itself.
  Key(HKEY parent, const char* path, bool create = true) {
    m_error = create ? RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, &m_disposition)
                     : RegOpenKeyExA(parent, path, 0, KEY_READ, &m_key);
  }
  // After a failed open the handle is null, and RegCloseKey refuses a null handle, so there is
  // nothing to close.
  ~Key() {
    if (m_key != nullptr) RegCloseKey(m_key);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY Get() const { return m_key; }
  LONG Error() const { return m_error; }
  DWORD Disposition() const { return m_disposition; }

 private:
  HKEY m_key = nullptr;
  LONG m_error = 0;
  DWORD m_disposition = 0;
};

// The length is the vector's size, so a string case has to carry its own zero. An empty vector may
// pass a null pointer, which goes with a length of 0.
LONG Set(HKEY key, const char* name, DWORD type, const Bytes& data) {
  return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Reads a value whole: type and bytes.
LONG Get(HKEY key, const char* name, DWORD& type, Bytes& data) {
  // The first query passes no buffer and learns the size, the second fetches the bytes. A missing
  // value ends at the first query, with data left as the caller had it.
  DWORD size = 0;
  LONG error = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS) return error;
  // The filler makes a byte that the second query fails to write stand out as 0xEE, where a zero
  // could pass for real data.
  data.assign(size, 0xEE);
  return RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
}

// Indexes run from 0 until a call fails. Any error ends the list just as the end does, so a caller
// sees a failure only as missing names. The buffer holds 255 characters and the zero;
// PathAndNameChecks shows that a key name of 256 is refused.
std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) names.emplace_back(name);
  return names;
}

using Registry = TempRegistry;

TEST_F(Registry, EveryValueTypeSurvivesTheFile) {
  struct Case {
    const char* name;
    DWORD type;
    Bytes data;
  };
  // The rows are the values that are hard to write as text: quotes and backslashes, a line break,
  // a zero inside a string, a number of two bytes where four are usual, no bytes at all, a type
  // without a name, and the key's unnamed default value. Type and length must both come back
  // exactly.
  std::vector<Case> cases = {
      {"Plain", REG_SZ, BytesOf("COM2")},
      {"Escapes", REG_SZ, BytesOf(R"(C:\Program Files\"quoted"\)")},
      {"Empty", REG_SZ, BytesOf("")},
      {"HighBytes", REG_SZ, BytesOf("Stra\xDF" "e =;[x]")},
      {"LineBreak", REG_SZ, BytesOf("two\nlines")},
      {"InnerZero", REG_SZ, Bytes{'a', 0, 'b', 0}},
      {"Expand", REG_EXPAND_SZ, BytesOf("%WINDIR%\\x")},
      {"Multi", REG_MULTI_SZ, Bytes{'a', 0, 'b', 'c', 0, 0}},
      {"Number", REG_DWORD, Bytes{0x1f, 0, 0, 0x80}},
      {"ShortNumber", REG_DWORD, Bytes{1, 2}},
      {"Power", REG_BINARY, Bytes{1, 0}},
      {"NoBytes", REG_BINARY, Bytes{}},
      {"None", REG_NONE, Bytes{7}},
      {"Odd type", 0x1234, Bytes{9, 8}},
      {"", REG_SZ, BytesOf("default")},
  };
  // The step of 7 wraps within a byte, so entry 37 is 259 - 256 = 3. As 7 is odd, the first 256
  // entries take every byte value once, and 300 bytes make the value far longer than the other
  // rows.
  Bytes long_binary(300);
  for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<BYTE>(i * 7);
  cases.push_back({"Long", REG_BINARY, long_binary});

  {
    Key key(HKEY_LOCAL_MACHINE, "Software\\Test");
    ASSERT_EQ(key.Error(), ERROR_SUCCESS);
    for (const Case& c : cases) ASSERT_EQ(Set(key.Get(), c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
  }
  // A copy under another name is parsed afresh, so the values come from the
  // text alone.
  std::filesystem::path copy = m_dir / "copy.reg";
  WriteText(copy, ReadText());
  ::setenv("RECVDEV_REGISTRY", copy.c_str(), 1);
  // The key is opened, not created, since creating it would hide a key that was lost from the
  // text.
  Key key(HKEY_LOCAL_MACHINE, "Software\\Test", false);
  ASSERT_EQ(key.Error(), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(Get(key.Get(), c.name, type, data), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.data) << c.name;
  }
  // Opening and querying must not rewrite the file, so the copy still equals the text it was made
  // from.
  EXPECT_EQ(ReadText(copy), ReadText(m_file));
}

TEST_F(Registry, StringsGetTheirTerminator) {
  Key key(HKEY_LOCAL_MACHINE, "Software\\Test");
  // Written without the zero, as the installers write "AttachedTo".
  ASSERT_EQ(RegSetValueExA(key.Get(), "AttachedTo", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM3"), 4),
            ERROR_SUCCESS);
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Get(key.Get(), "AttachedTo", type, data), ERROR_SUCCESS);
  // Only four bytes were passed in, so the fifth, the zero, was supplied by the registry. The
  // file's text is the same as for a string written with its zero.
  EXPECT_EQ(data, BytesOf("COM3"));
  EXPECT_NE(ReadText().find("\"AttachedTo\"=\"COM3\"\n"), std::string::npos) << ReadText();
}

TEST_F(Registry, QuerySizing) {
  Key key(HKEY_LOCAL_MACHINE, "Software\\Test");
  ASSERT_EQ(Set(key.Get(), "Port", REG_SZ, BytesOf("COM12")), ERROR_SUCCESS);

  DWORD type = 0;
  DWORD size = 0;
  // A null data pointer asks for the type and size alone. "COM12" and its zero make 6 bytes.
  EXPECT_EQ(RegQueryValueExA(key.Get(), "Port", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 6u);

  char buffer[8];
  struct Case {
    DWORD given;
    LONG error;
  };
  // The sizes lie on both sides of the 6 bytes needed: none, one too few, an exact fit and room to
  // spare. In all four the size comes back as 6 and the type is filled in, so a caller told
  // ERROR_MORE_DATA knows what to allocate for its next try.
  for (Case c : {Case{0, ERROR_MORE_DATA}, Case{5, ERROR_MORE_DATA}, Case{6, ERROR_SUCCESS}, Case{8, ERROR_SUCCESS}}) {
    // A known fill before each query lets the failing cases prove that not even part of the value
    // was copied.
    std::memset(buffer, 'x', sizeof(buffer));
    size = c.given;
    type = 0;
    EXPECT_EQ(RegQueryValueExA(key.Get(), "Port", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), c.error)
        << c.given;
    EXPECT_EQ(size, 6u) << c.given;
    EXPECT_EQ(type, REG_SZ) << c.given;
    if (c.error == ERROR_SUCCESS) {
      EXPECT_STREQ(buffer, "COM12");
    } else {
      EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(8, 'x')) << "a short buffer is left alone";
    }
  }
  // A four-byte number field reading a two-byte binary gets the low bytes.
  ASSERT_EQ(Set(key.Get(), "SuspendSetting", REG_BINARY, Bytes{1, 0}), ERROR_SUCCESS);
  // The number has to start at 0 because the query writes just two of its four bytes. On a
  // little-endian machine the bytes 1, 0 land in the low half and the result is 1.
  DWORD number = 0;
  size = sizeof(number);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "SuspendSetting", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(size, 2u);

  // The last query set size to 2, so it is put back to the buffer's real length.
  size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_FILE_NOT_FOUND);
  // A buffer without a size pointer is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValueExA(key.Get(), "Port", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr),
            ERROR_INVALID_PARAMETER);
  // The default value answers to a null name and to an empty one.
  EXPECT_EQ(RegQueryValueExA(key.Get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Set(key.Get(), nullptr, REG_SZ, BytesOf("dflt")), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key.Get(), "", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // "dflt" and its zero make 5 bytes. The value was set under a null name and is found under an
  // empty one.
  EXPECT_EQ(size, 5u);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirWrittenCase) {
  {
    Key key(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet");
    ASSERT_EQ(key.Disposition(), static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Set(key.Get(), "DriverDesc", REG_SZ, BytesOf("one")), ERROR_SUCCESS);
    // This replaces the first value's data instead of adding a second value. The name keeps the
    // spelling of the first write, which the enumeration below checks.
    ASSERT_EQ(Set(key.Get(), "DRIVERDESC", REG_SZ, BytesOf("two")), ERROR_SUCCESS);
  }
  // This Key may create, so the disposition is what proves that the differently spelled path led
  // to the existing key.
  Key again(HKEY_LOCAL_MACHINE, "SYSTEM\\currentcontrolset");
  EXPECT_EQ(again.Disposition(), static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Get(again.Get(), "driverdesc", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, BytesOf("two"));

  char name[32];
  // The size goes in counting room for the zero and comes back without it: 32 in, 10 out for
  // "DriverDesc".
  DWORD name_size = sizeof(name);
  ASSERT_EQ(RegEnumValueA(again.Get(), 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "DriverDesc");
  EXPECT_EQ(name_size, 10u);
  // No value at index 1 means the two writes made one value, not two that differ in case.
  EXPECT_EQ(RegEnumValueA(again.Get(), 1, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  Key root(HKEY_LOCAL_MACHINE, "sYsTeM", false);
  EXPECT_EQ(SubkeyNames(root.Get()), std::vector<std::string>{"CurrentControlSet"});
  EXPECT_NE(ReadText().find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet]"), std::string::npos);
}

TEST_F(Registry, EnumerationFollowsCreationOrderAndIsStable) {
  Key parent(HKEY_LOCAL_MACHINE, "Enum\\Root");
  // The names are deliberately out of alphabetical order, with "ABC" third, so a store that sorted
  // its keys would fail here.
  for (const char* name : {"Wireless", "Ports", "ABC", "zz"}) {
    Key child(parent.Get(), name);
    ASSERT_EQ(child.Error(), ERROR_SUCCESS);
  }
  std::vector<std::string> expected{"Wireless", "Ports", "ABC", "zz"};
  EXPECT_EQ(SubkeyNames(parent.Get()), expected);
  // Unrelated writes elsewhere do not reorder, and neither does a fresh parse.
  Key other(HKEY_LOCAL_MACHINE, "Other");
  ASSERT_EQ(Set(other.Get(), "x", REG_DWORD, Bytes{1, 0, 0, 0}), ERROR_SUCCESS);
  std::filesystem::path copy = m_dir / "copy.reg";
  WriteText(copy, ReadText());
  ::setenv("RECVDEV_REGISTRY", copy.c_str(), 1);
  // The parent handle was opened before the environment named another file. It must still find its
  // key there, with the children in the order of the text.
  EXPECT_EQ(SubkeyNames(parent.Get()), expected);

  // Nine bytes hold "Wireless", eight letters, and its zero exactly. The same name with 8 bytes of
  // room is one short and gives ERROR_MORE_DATA.
  char name[9];
  DWORD size = sizeof(name);
  EXPECT_EQ(RegEnumKeyExA(parent.Get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(RegEnumKeyA(parent.Get(), 0, name, 8), ERROR_MORE_DATA);
  // The four children have the indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(RegEnumKeyA(parent.Get(), 4, name, sizeof(name)), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, BadHandlesAndDeletedKeys) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "A\\B\\C", &opened), ERROR_SUCCESS);
  HKEY b = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "A\\B", &b), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
  HKEY reused = nullptr;
  // A key is opened right after the close so that a store which hands out old handle values again
  // would be caught: the closed handle must stay invalid in the loop below, not lead to this key.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "A", &reused), ERROR_SUCCESS);

  char name[16];
  DWORD size = sizeof(name);
  // The set is a null handle, one already closed, and two numbers that no call in this test
  // returned.
  for (HKEY bad : {HKEY{nullptr}, opened, reinterpret_cast<HKEY>(std::uintptr_t{0x1234}),
                   reinterpret_cast<HKEY>(std::uintptr_t{0x80000003u})}) {
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(bad, "x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExA(bad, "x", 0, REG_BINARY, nullptr, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyA(bad, 0, name, sizeof(name)), ERROR_INVALID_HANDLE);
    // The out handle starts as something other than null, so the check proves that a failed open
    // clears it.
    HKEY out = reinterpret_cast<HKEY>(std::uintptr_t{4});
    EXPECT_EQ(RegOpenKeyExA(bad, nullptr, 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(out, nullptr);
  }
  // Closing a predefined root succeeds and changes nothing: the delete below goes on using it.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  // Deleting A takes B and C with it; the open handle to B now says so.
  ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "a"), ERROR_SUCCESS);
  // ERROR_KEY_DELETED is not ERROR_INVALID_HANDLE: the handle is still open although its key is
  // gone. That is why the handle still has to be closed, and why closing it succeeds at the end.
  EXPECT_EQ(RegQueryValueExA(b, "x", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(b, "x", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
  HKEY out = nullptr;
  // Creating a child through the stale handle must fail, or the deleted path would come back.
  EXPECT_EQ(RegCreateKeyA(b, "D", &out), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "A\\B\\C", &out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "A"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reused), ERROR_SUCCESS);
}

TEST_F(Registry, PathAndNameChecks) {
  HKEY out = nullptr;
  // A leading, a doubled and a trailing backslash each leave an empty name in the path. Open
  // refuses them with the same code as create, not with "not found".
  for (const char* bad : {"\\A", "A\\\\B", "A\\"}) {
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, bad, &out), ERROR_BAD_PATHNAME) << bad;
    EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, bad, &out), ERROR_BAD_PATHNAME) << bad;
  }
  // The file gives each key a heading on one line, so a name with a line break in it could not be
  // written back as text.
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "line\nbreak", &out), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), &out), ERROR_INVALID_PARAMETER);
  // An empty or null path means the key itself. Open accepts that, as shown below, but delete
  // refuses it, so a root cannot be deleted by leaving out the name.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "a\rb", 0, REG_BINARY, nullptr, 0), ERROR_INVALID_PARAMETER);
  // Null data goes with a length of 0 only; here 3 bytes are promised and none are given.
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "n", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(std::filesystem::exists(m_file)) << "failed calls write nothing";

  // An empty sub key opens the key itself again.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_READ, &out), ERROR_SUCCESS);
  // The handle was opened with KEY_READ and the write is still expected to succeed, so the access
  // mask does not limit what a handle can do.
  ASSERT_EQ(Set(out, "Where", REG_SZ, BytesOf("user")), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(out), ERROR_SUCCESS);
  EXPECT_NE(ReadText().find("[HKEY_CURRENT_USER]\n\"Where\"=\"user\""), std::string::npos) << ReadText();
}

TEST_F(Registry, DeleteValue) {
  Key key(HKEY_LOCAL_MACHINE, "K");
  ASSERT_EQ(Set(key.Get(), "A", REG_DWORD, Bytes{1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.Get(), "B", REG_DWORD, Bytes{2, 0, 0, 0}), ERROR_SUCCESS);
  // Deleting ignores case, as lookup does. The second delete shows that the value is gone, and "B"
  // shows that its neighbour stayed.
  EXPECT_EQ(RegDeleteValueA(key.Get(), "a"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key.Get(), "A"), ERROR_FILE_NOT_FOUND);
  DWORD type = 0;
  Bytes data;
  EXPECT_EQ(Get(key.Get(), "A", type, data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key.Get(), "B", type, data), ERROR_SUCCESS);
}

TEST_F(Registry, CorruptFileIsReportedWithItsLineAndNeverRewritten) {
  struct Case {
    const char* text;
    // The line the parse error must name, counted from 1; 0 marks text that must be accepted.
    std::size_t line;
  };
  const Case cases[] = {
      {"REGEDIT5\n", 1},
      {"", 0},  // empty file: an empty registry, not a fault
      {"REGEDIT4\n\n\"orphan\"=\"x\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=dword:12g4\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=\"open\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=\"a\\tb\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=hex:01,02,\\\n  03,zz\n", 4},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=hex:01,\\\n", 3},
      // A run of digits longer than a byte is refused, however long (it once overflowed).
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=hex:00,ffffffffffffffffffffffff,01\n", 3},
      {"REGEDIT4\n[HKEY_CLASSES_ROOT\\K]\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"n\"=\"x\" junk\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\nname=\"x\"\n", 3},
  };
  for (const Case& c : cases) {
    WriteText(c.text);
    HKEY out = nullptr;
    // Opening a root with no path still has to read the file, so a corrupt file is noticed even
    // when no key is looked up.
    LONG open = RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &out);
    LONG create = RegCreateKeyA(HKEY_LOCAL_MACHINE, "New", &out);
    // All three calls run before the first check, so the file and the stored error are examined
    // after two attempts to write.
    LONG set = RegSetValueExA(HKEY_LOCAL_MACHINE, "v", 0, REG_BINARY, nullptr, 0);
    if (c.line == 0) {
      EXPECT_EQ(open, ERROR_SUCCESS);
      EXPECT_EQ(create, ERROR_SUCCESS);
      RegCloseKey(out);
      continue;
    }
    EXPECT_EQ(open, ERROR_BADDB) << c.text;
    EXPECT_EQ(create, ERROR_BADDB) << c.text;
    EXPECT_EQ(set, ERROR_BADDB) << c.text;
    EXPECT_EQ(ReadText(), c.text) << "left untouched";
    auto error = winplat::LastRegistryParseError();
    ASSERT_TRUE(error.has_value()) << c.text;
    EXPECT_EQ(error->line, c.line) << c.text << error->message;
    EXPECT_EQ(error->path, m_file.string());
    // Finding the text at position 0 is a test of the prefix: path, colon, line number, colon,
    // space. The message after it is left open.
    EXPECT_EQ(error->ToString().rfind(m_file.string() + ":" + std::to_string(c.line) + ": ", 0), 0u);
  }
  // A good file again clears the thread's parse error.
  WriteText("REGEDIT4\n");
  HKEY out = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &out), ERROR_SUCCESS);
  EXPECT_FALSE(winplat::LastRegistryParseError().has_value());
}

// Fakes for the store's system calls; each keeps its state in a variable of
// its own, since the table holds plain function pointers.
int g_calls = 0;
// The errno for the general fakes. OpsWith sets it from the Fault before the table is used; the
// fakes that fail in one fixed way set their own.
int g_failing_errno = 0;
// The parameter pack lets one body stand in for calls of different signatures: FailInt<int> fits
// fsync, FailInt<int, int> fits flock. The arguments must match the table's pointer type exactly.
template <typename... Args>
int FailInt(Args...) {
  errno = g_failing_errno;
  return -1;
}
// The same for read and write, which return ssize_t.
template <typename... Args>
ssize_t FailSsize(Args...) {
  errno = g_failing_errno;
  return -1;
}
// The first two calls write one byte each and the third fails, so the error comes when part of the
// data is already out. A writer that ignored short counts would never reach it.
ssize_t ShortWritesThenEio(int fd, const void* data, size_t) {
  if (++g_calls > 2) {
    errno = EIO;
    return -1;
  }
  return ::write(fd, data, 1);
}
// Odd calls are interrupted before they write anything and even calls go through whole. Starting
// from a count of 0, the very first write is interrupted.
ssize_t InterruptedEveryOtherWrite(int fd, const void* data, size_t size) {
  if (++g_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, size);
}
// Closes, as Linux does, and reports EIO (a delayed write error).
int CloseReportsEio(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}
// Fails only the open of the temporary file beside the registry.
int OpenFailsForTemporary(const char* path, int flags, mode_t mode) {
  const std::string name = path;
  // The length test comes first because size() - 4 would wrap round for a shorter name, and
  // compare would then throw.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
    errno = g_failing_errno;
    return -1;
  }
  // Other paths get the real open, so the fault strikes only once the temporary file is to be
  // made.
  return ::open(path, flags, mode);
}

// One system call made to fail with an errno.
struct Fault {
  const char* what;
  int error;
  // Replaces one entry of a table that otherwise holds the system's calls. The lambdas in the rows
  // capture nothing, so they convert to this plain pointer.
  void (*fake)(winplat::RegistrySystemOps& ops);
};
// The counter goes back to 0 here so that each fault starts from its first call, whatever the case
// before it did.
winplat::RegistrySystemOps OpsWith(const Fault& fault) {
  g_calls = 0;
  g_failing_errno = fault.error;
  winplat::RegistrySystemOps ops = winplat::SystemRegistryOps();
  fault.fake(ops);
  return ops;
}

TEST_F(Registry, FailedWritesLeaveTheFileAsItWas) {
  Key key(HKEY_LOCAL_MACHINE, "K");
  ASSERT_EQ(Set(key.Get(), "Kept", REG_SZ, BytesOf("old")), ERROR_SUCCESS);
  const std::string before = ReadText();

  // The rows follow a write through its steps: lock, read, temporary file, write, fsync, close and
  // rename. Failing at any of them must report the same error and leave the old text in place.
  const Fault cases[] = {
      {"disk full", ENOSPC, [](winplat::RegistrySystemOps& ops) { ops.write = FailSsize<int, const void*, size_t>; }},
      {"short writes then EIO", EIO, [](winplat::RegistrySystemOps& ops) { ops.write = ShortWritesThenEio; }},
      {"fsync", EIO, [](winplat::RegistrySystemOps& ops) { ops.fsync = FailInt<int>; }},
      {"close", EIO, [](winplat::RegistrySystemOps& ops) { ops.close = CloseReportsEio; }},
      {"rename", EXDEV, [](winplat::RegistrySystemOps& ops) { ops.rename = FailInt<const char*, const char*>; }},
      {"temporary file", EACCES, [](winplat::RegistrySystemOps& ops) { ops.open = OpenFailsForTemporary; }},
      {"lock", ENOLCK, [](winplat::RegistrySystemOps& ops) { ops.flock = FailInt<int, int>; }},
      {"reading under the lock", EIO,
       [](winplat::RegistrySystemOps& ops) { ops.read = FailSsize<int, void*, size_t>; }},
  };
  for (const Fault& c : cases) {
    {
      // The fakes are in force for this block only, so the checks after it run with the system's
      // calls back.
      winplat::ScopedRegistryOps scoped(OpsWith(c));
      EXPECT_EQ(Set(key.Get(), "New", REG_SZ, BytesOf("value")), ERROR_REGISTRY_IO_FAILED) << c.what;
    }
    EXPECT_EQ(ReadText(), before) << c.what;
    // A temporary file left behind would show that a failing path skipped its clean-up.
    EXPECT_FALSE(std::filesystem::exists(m_file.string() + ".tmp")) << c.what;
  }
  // Interrupted writes are resumed, not failed.
  g_calls = 0;
  winplat::RegistrySystemOps ops = winplat::SystemRegistryOps();
  ops.write = InterruptedEveryOtherWrite;
  {
    winplat::ScopedRegistryOps scoped(ops);
    EXPECT_EQ(Set(key.Get(), "New", REG_SZ, BytesOf("value")), ERROR_SUCCESS);
  }
  DWORD type = 0;
  Bytes data;
  EXPECT_EQ(Get(key.Get(), "New", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, BytesOf("value"));
}

TEST_F(Registry, FailedReadsFailTheCallAndKeepTheFile) {
  {
    Key key(HKEY_LOCAL_MACHINE, "K");
    ASSERT_EQ(Set(key.Get(), "Kept", REG_SZ, BytesOf("old")), ERROR_SUCCESS);
  }
  const std::string before = ReadText();
  // A file that cannot be read must not pass for an empty registry. Otherwise creating "Other"
  // would succeed and write a file without "Kept".
  const Fault cases[] = {
      {"read", EIO, [](winplat::RegistrySystemOps& ops) { ops.read = FailSsize<int, void*, size_t>; }},
      {"open", EACCES, [](winplat::RegistrySystemOps& ops) { ops.open = FailInt<const char*, int, mode_t>; }},
  };
  for (const Fault& c : cases) {
    winplat::ScopedRegistryOps scoped(OpsWith(c));
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &out), ERROR_REGISTRY_IO_FAILED) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_REGISTRY_IO_FAILED)
        << c.what;
    EXPECT_EQ(created, nullptr) << c.what;
  }
  EXPECT_EQ(ReadText(), before);
  // With the system's calls back, the value reads as it was written.
  Key key(HKEY_LOCAL_MACHINE, "K", false);
  ASSERT_EQ(key.Error(), ERROR_SUCCESS);
  DWORD type = 0;
  Bytes data;
  EXPECT_EQ(Get(key.Get(), "Kept", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, BytesOf("old"));
}

TEST_F(Registry, ADirectoryThatCannotBeMadeFailsTheWrite) {
  // The directory "missing" does not exist, so the write has to make it first, and that is the
  // step that fails.
  std::filesystem::path nested = m_file.parent_path() / "missing" / "registry.reg";
  ::setenv("RECVDEV_REGISTRY", nested.c_str(), 1);
  {
    winplat::ScopedRegistryOps scoped(
        OpsWith({"mkdir", EROFS, [](winplat::RegistrySystemOps& ops) { ops.mkdir = FailInt<const char*, mode_t>; }}));
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_REGISTRY_IO_FAILED);
  }
  EXPECT_FALSE(std::filesystem::exists(nested.parent_path()));
  ::setenv("RECVDEV_REGISTRY", m_file.c_str(), 1);
}

TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerChild = 200;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    // Both children inherit the environment, so they write to the same file.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      HKEY key = nullptr;
      if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "Shared\\Values", &key) != ERROR_SUCCESS) ::_exit(3);
      for (int i = 0; i < kPerChild; ++i) {
        std::string name = "c" + std::to_string(child) + "_" + std::to_string(i);
        // The ranges 0 to 199 and 1000 to 1199 do not overlap, so a value stored under the other
        // child's name would be noticed. If a child saved a registry it had read before the
        // other's last write, that write would be lost.
        DWORD value = static_cast<DWORD>(child * 1000 + i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) !=
            ERROR_SUCCESS) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children[child] = pid;
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  Key key(HKEY_LOCAL_MACHINE, "Shared\\Values", false);
  ASSERT_EQ(key.Error(), ERROR_SUCCESS);
  int found = 0;
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kPerChild; ++i) {
      std::string name = "c" + std::to_string(child) + "_" + std::to_string(i);
      DWORD value = 0;
      DWORD size = sizeof(value);
      // Both name and value must be right to count, so 400 means that no write was lost or mixed
      // up.
      if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
              ERROR_SUCCESS &&
          value == static_cast<DWORD>(child * 1000 + i)) {
        ++found;
      }
    }
  }
  EXPECT_EQ(found, 2 * kPerChild);
}

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. A
    // failed ASSERT leaves only this lambda; the test goes on and the count at the end falls
    // short.
    threads.emplace_back([t] {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Threads", &key), ERROR_SUCCESS);
      for (int i = 0; i < kPerThread; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&i), 1),
                  ERROR_SUCCESS);
        DWORD size = 0;
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
      }
      RegCloseKey(key);
    });
  }
  // All threads must have finished before the values are counted.
  for (auto& thread : threads) thread.join();
  Key key(HKEY_LOCAL_MACHINE, "Threads", false);
  DWORD index = 0;
  char name[32];
  DWORD name_size = sizeof(name);
  while (RegEnumValueA(key.Get(), index, name, &name_size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    ++index;
    // Each call replaces the size with the name's length, for example 4 for "t0_5". Without the
    // reset a longer name later on would not fit and would end the count early.
    name_size = sizeof(name);
  }
  EXPECT_EQ(index, 3u * kPerThread);
}

TEST(RegistryPlace, EnvironmentDecides) {
  struct Case {
    const char* registry;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // The order is RECVDEV_REGISTRY, then XDG_CONFIG_HOME, then .config under HOME. An empty
  // variable counts as unset, and a relative XDG path is passed over.
  const Case cases[] = {
      {"/r/file.reg", "/xdg", "/home/u", "/r/file.reg"},
      {"", "/xdg", "/home/u", "/xdg/recvdev/registry.reg"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.config/recvdev/registry.reg"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/recvdev/registry.reg"},
  };
  // Null removes the variable and "" sets it to nothing, two states that the cases need to tell
  // apart.
  auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  // HOME is copied into a string because the setenv calls below may invalidate the pointer that
  // getenv returned.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    put("RECVDEV_REGISTRY", c.registry);
    put("XDG_CONFIG_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(winplat::RegistryFilePath(), c.expected);
  }
  ::unsetenv("RECVDEV_REGISTRY");
  ::unsetenv("XDG_CONFIG_HOME");
  put("HOME", saved_home.empty() ? nullptr : saved_home.c_str());
}

// A save ends in a rename, as the faults above show. Renaming onto the link itself would put a
// plain file in its place and leave the real file unchanged, so the link has to be followed first.
TEST_F(Registry, ALinkedFileIsChangedWhereItIs) {
  const std::filesystem::path real = m_dir / "real.reg";
  WriteText(real, "REGEDIT4\n");
  std::filesystem::create_symlink(real, m_file);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Linked", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(std::filesystem::is_symlink(m_file));
  EXPECT_EQ(ReadText(real), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Linked]\n");
}

TEST_F(Registry, AnUnreadableFileIsAnIoFailure) {
  // A directory in the file's place exists but cannot be read as text. That must be an error, not
  // the empty registry that a missing file stands for.
  std::filesystem::create_directory(m_file);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &key), ERROR_REGISTRY_IO_FAILED);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "K", &key), ERROR_REGISTRY_IO_FAILED);
  EXPECT_TRUE(std::filesystem::is_directory(m_file));
}

TEST_F(Registry, FirstWriteCreatesTheDirectory) {
  std::filesystem::path nested = m_dir / "a" / "b" / "registry.reg";
  ::setenv("RECVDEV_REGISTRY", nested.c_str(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, nullptr, &key), ERROR_SUCCESS) << "no file is an empty registry";
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Missing", &key), ERROR_FILE_NOT_FOUND);
  // Reading alone creates neither the file nor its directories; the first successful write makes
  // both "a" and "b".
  EXPECT_FALSE(std::filesystem::exists(nested));
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Made", &key), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(nested), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Made]\n");
  RegCloseKey(key);
}

}  // namespace

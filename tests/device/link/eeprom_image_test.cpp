// Tests of the EepromImage: the default image, init file lengths, address words and write marks.
#include "link/eeprom_image.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace recvdev;

namespace {

using recvdev_test::TempDir;
using recvdev_test::WriteAll;

// Checks an image of four-byte entries that ends at address 240, so its base address is 240 minus
// its length. Each entry has a write mark, and the tests compare contents and marks after each
// kind of change: address words, loading from memory and loading from a file. Most tests go
// through small helpers that read one entry, list the marked ones or clear the marks. A new image
// starts fully marked, so a test that wants to see which marks a step sets must clear them first.
EepromImage::Entry EntryOf(const EepromImage& image, DWORD entry) {
  EepromImage::Entry bytes{};
  EXPECT_TRUE(image.GetEntry(entry, bytes));
  return bytes;
}

// The walk goes upwards from entry 0, so the result is sorted and can be compared with a literal
// list such as {3, 16}.
std::vector<DWORD> MarkedEntries(const EepromImage& image) {
  std::vector<DWORD> marked;
  for (DWORD i = 0; i < image.EntryCount(); ++i) {
    if (image.IsMarked(i)) marked.push_back(i);
  }
  return marked;
}

void ClearMarks(EepromImage& image) {
  for (DWORD i = 0; i < image.EntryCount(); ++i) image.SetMark(i, false);
}

// The sizes hang together: 31 entries of 4 bytes make 124 bytes, and 240 - 124 gives the base
// address 116.
TEST(EepromImageTest, DefaultImageIsThirtyOneMarkedEntriesBelowAddress240) {
  EepromImage image;
  EXPECT_EQ(image.EntryCount(), 31u);
  EXPECT_EQ(image.ByteCount(), 124u);
  EXPECT_EQ(image.BaseAddress(), 116u);
  EXPECT_FALSE(image.FromFile());
  EXPECT_EQ(MarkedEntries(image).size(), 31u);
  // Entries 0 to 15 are the address slots. Each starts with 0x80 plus its slot number, so slot 3
  // begins with 0x83, and the other three bytes are zero.
  for (DWORD slot = 0; slot < 16; ++slot) {
    EXPECT_EQ(EntryOf(image, slot), (EepromImage::Entry{static_cast<BYTE>(0x80 + slot), 0, 0, 0})) << slot;
  }
  const struct {
    DWORD entry;
    EepromImage::Entry bytes;
  } kSettings[] = {
      {16, {0x78, 0x00, 0x00, 0x00}}, {17, {0x10, 0x00, 0x02, 0x32}}, {18, {0x11, 0x80, 0x21, 0x32}},
      {21, {0x14, 0x80, 0x21, 0x32}}, {22, {0x15, 0x80, 0x41, 0x01}}, {23, {0x16, 0x00, 0x71, 0x05}},
      {27, {0x1A, 0x00, 0x02, 0x00}}, {28, {0x03, 0x40, 0x00, 0x00}}, {29, {0x01, 0x01, 0x00, 0x98}},
      {30, {0x02, 0x00, 0x00, 0x41}},
  };
  for (const auto& c : kSettings) EXPECT_EQ(EntryOf(image, c.entry), c.bytes) << c.entry;
  EepromImage::Entry beyond{};
  // Entry 31 is one past the end, so both reading and writing must refuse it.
  EXPECT_FALSE(image.GetEntry(31, beyond));
  EXPECT_FALSE(image.PutEntry(31, beyond));
}

TEST(EepromImageTest, FirstMarkedTakesTheLowestAndMarkAllRestoresEveryEntry) {
  EepromImage image;
  ClearMarks(image);
  EXPECT_FALSE(image.AnyMarked());
  // 99 lies outside the image, so it cannot be mistaken for a found entry.
  DWORD entry = 99;
  EepromImage::Entry bytes{};
  EXPECT_FALSE(image.FirstMarked(entry, bytes));
  // The higher entry is marked first, so a result of 17 shows that the lowest index wins, not the
  // earliest mark.
  image.SetMark(29, true);
  image.SetMark(17, true);
  ASSERT_TRUE(image.FirstMarked(entry, bytes));
  EXPECT_EQ(entry, 17u);
  EXPECT_EQ(bytes, (EepromImage::Entry{0x10, 0x00, 0x02, 0x32}));
  image.SetMark(40, true);  // beyond the entry count: no effect
  image.MarkAll();
  EXPECT_EQ(MarkedEntries(image).size(), 31u);
}

// The top byte of a word picks the slot and the whole word is stored high byte first: 0x83012345
// goes to slot 3 as 83 01 23 45. Entry 16 holds a bit mask of the slots in use, where slot 3 is 1
// << 3 = 0x08 in the last byte. Both entries become marked, since both have to be written.
TEST(EepromImageTest, AddressWordsFillTheirSlotAndTheMask) {
  EepromImage image;
  ClearMarks(image);
  ASSERT_TRUE(image.SetAddressWord(0x83012345));
  EXPECT_EQ(EntryOf(image, 3), (EepromImage::Entry{0x83, 0x01, 0x23, 0x45}));
  EXPECT_EQ(EntryOf(image, 16), (EepromImage::Entry{0x78, 0x00, 0x00, 0x08}));
  EXPECT_EQ(MarkedEntries(image), (std::vector<DWORD>{3, 16}));

  // Slot 15 sits in the mask's high byte; slot 3 keeps its bit.
  ASSERT_TRUE(image.SetAddressWord(0x8F000001));
  EXPECT_EQ(EntryOf(image, 16), (EepromImage::Entry{0x78, 0x00, 0x80, 0x08}));
  EXPECT_EQ(EntryOf(image, 15), (EepromImage::Entry{0x8F, 0x00, 0x00, 0x01}));

  ClearMarks(image);
  // With the lower 24 bits zero, the word empties its slot. Bit 3 leaves the mask while bit 15
  // stays, and the two changed entries are marked again.
  ASSERT_TRUE(image.SetAddressWord(0x83000000));
  EXPECT_EQ(EntryOf(image, 3), (EepromImage::Entry{0x83, 0, 0, 0}));
  EXPECT_EQ(EntryOf(image, 16), (EepromImage::Entry{0x78, 0x00, 0x80, 0x00}));
  EXPECT_EQ(MarkedEntries(image), (std::vector<DWORD>{3, 16}));
}

TEST(EepromImageTest, WordsOutsideTheSlotRangeAndWordsForALoadedImageAreIgnored) {
  EepromImage image;
  ClearMarks(image);
  // 0x90 and 0x7F are the nearest top bytes outside the accepted range 0x80 to 0x8F.
  for (DWORD word : {0x90012345u, 0x7F012345u, 0x00000001u, 0xFF000000u}) {
    EXPECT_FALSE(image.SetAddressWord(word)) << std::hex << word;
  }
  EXPECT_FALSE(image.AnyMarked());
  EXPECT_EQ(EntryOf(image, 16), (EepromImage::Entry{0x78, 0, 0, 0}));

  // The file has the same length as the default image, so only its origin can explain why a word
  // for slot 3 is now refused.
  std::vector<BYTE> file(31 * 4, 0);
  ASSERT_TRUE(image.Load(file.data(), static_cast<DWORD>(file.size())));
  ClearMarks(image);
  EXPECT_FALSE(image.SetAddressWord(0x83012345));
  EXPECT_FALSE(image.AnyMarked());
  EXPECT_EQ(EntryOf(image, 3), (EepromImage::Entry{0, 0, 0, 0}));
}

TEST(EepromImageTest, LoadTakesOnlyWholeEntriesUpToFortyEight) {
  std::vector<BYTE> bytes(200);
  // Byte i holds i + 1, so the last entry of an image of length n reads n-3 to n. For length 8,
  // entry 1 is 5, 6, 7, 8.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i + 1);
  const struct {
    DWORD length;
    bool accepted;
  } kCases[] = {{0, false},   {2, false},   {3, false},   {4, true},    {6, false},  {8, true},
                {124, true},  {190, false}, {192, true},  {193, false}, {195, false}, {196, false},
                {200, false}};
  for (const auto& c : kCases) {
    EepromImage image;
    // Clearing the marks first separates the outcomes: an accepted load marks its entries again, a
    // refused one leaves them clear.
    ClearMarks(image);
    EXPECT_EQ(image.Load(bytes.data(), c.length), c.accepted) << c.length;
    if (c.accepted) {
      EXPECT_EQ(image.EntryCount(), c.length / 4) << c.length;
      EXPECT_EQ(image.BaseAddress(), 240 - c.length) << c.length;
      EXPECT_TRUE(image.FromFile());
      EXPECT_EQ(MarkedEntries(image).size(), c.length / 4) << c.length;
      EXPECT_EQ(EntryOf(image, c.length / 4 - 1),
                (EepromImage::Entry{static_cast<BYTE>(c.length - 3), static_cast<BYTE>(c.length - 2),
                                    static_cast<BYTE>(c.length - 1), static_cast<BYTE>(c.length)}));
    } else {
      // A refused image leaves the default in force, marks untouched.
      EXPECT_EQ(image.EntryCount(), 31u) << c.length;
      EXPECT_FALSE(image.FromFile());
      EXPECT_FALSE(image.AnyMarked());
      EXPECT_EQ(EntryOf(image, 0), (EepromImage::Entry{0x80, 0, 0, 0}));
    }
  }
}

TEST(EepromInitFileTest, FilesOfEveryRefusedLengthLeaveTheImageAsItWas) {
  TempDir dir;
  // The lengths cover an empty file, files that end inside an entry, and whole entries beyond the
  // limit of 192 bytes.
  for (size_t length : {0u, 2u, 6u, 196u, 200u}) {
    const std::string path = dir.Path("bad" + std::to_string(length) + ".bin");
    WriteAll(path, std::string(length, '\x11'));
    EepromImage image;
    EXPECT_FALSE(LoadEepromInitFile(path.c_str(), image)) << length;
    EXPECT_FALSE(image.FromFile()) << length;
    EXPECT_EQ(image.EntryCount(), 31u) << length;
    EXPECT_EQ(EntryOf(image, 0), (EepromImage::Entry{0x80, 0, 0, 0})) << length;
  }
  EepromImage image;
  EXPECT_FALSE(LoadEepromInitFile(dir.Path("missing.bin").c_str(), image));
  EXPECT_FALSE(LoadEepromInitFile("", image));
  EXPECT_FALSE(image.FromFile());
}

TEST(EepromInitFileTest, AFileOf192BytesGivesFortyEightEntriesFrom48To239) {
  TempDir dir;
  std::string bytes;
  // Byte i holds 255 - i, so entry 47, which starts at byte 188, begins with 255 - 188 = 67.
  for (int i = 0; i < 192; ++i) bytes.push_back(static_cast<char>(255 - i));
  const std::string path = dir.Path("recvdev.bin");
  WriteAll(path, bytes);
  EepromImage image;
  ASSERT_TRUE(LoadEepromInitFile(path.c_str(), image));
  EXPECT_TRUE(image.FromFile());
  EXPECT_EQ(image.EntryCount(), 48u);
  EXPECT_EQ(image.BaseAddress(), 48u);
  EXPECT_EQ(EntryOf(image, 0), (EepromImage::Entry{255, 254, 253, 252}));
  EXPECT_EQ(EntryOf(image, 47), (EepromImage::Entry{67, 66, 65, 64}));

  // Loading a shorter file into the same image must replace the old one completely: one entry is
  // left of 48, and the base moves to 240 - 4 = 236.
  WriteAll(path, std::string("\x01\x02\x03\x04", 4));
  ASSERT_TRUE(LoadEepromInitFile(path.c_str(), image));
  EXPECT_EQ(image.EntryCount(), 1u);
  EXPECT_EQ(image.BaseAddress(), 236u);
  EXPECT_EQ(EntryOf(image, 0), (EepromImage::Entry{1, 2, 3, 4}));
}

}  // namespace

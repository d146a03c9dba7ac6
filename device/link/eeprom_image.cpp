// EepromImage: the default receiver configuration, init file images, address words and write marks.
#include "link/eeprom_image.h"

#include "config/disk_file.h"

#include <algorithm>
#include <cstring>

namespace recvdev {

namespace {

// Keeps the receiver configuration as 4-byte entries, with a mark on each entry that still has to
// be written. The constructor installs the built-in image below; LoadEepromInitFile can replace it
// through Load, after which SetAddressWord refuses changes. Whoever writes the EEPROM takes the
// lowest entry from FirstMarked and clears its mark when done, so marking an entry again is enough
// to have it written again.
constexpr std::array<BYTE, EepromImage::kDefaultEntries * EepromImage::kEntrySize> kDefaultImage = {
    0x80, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x83, 0x00, 0x00, 0x00,  //
    0x84, 0x00, 0x00, 0x00, 0x85, 0x00, 0x00, 0x00, 0x86, 0x00, 0x00, 0x00, 0x87, 0x00, 0x00, 0x00,  //
    0x88, 0x00, 0x00, 0x00, 0x89, 0x00, 0x00, 0x00, 0x8A, 0x00, 0x00, 0x00, 0x8B, 0x00, 0x00, 0x00,  //
    0x8C, 0x00, 0x00, 0x00, 0x8D, 0x00, 0x00, 0x00, 0x8E, 0x00, 0x00, 0x00, 0x8F, 0x00, 0x00, 0x00,  //
    0x78, 0x00, 0x00, 0x00,                                                                          // slot mask
    0x10, 0x00, 0x02, 0x32, 0x11, 0x80, 0x21, 0x32, 0x12, 0x80, 0x21, 0x32, 0x13, 0x80, 0x21, 0x32,  //
    0x14, 0x80, 0x21, 0x32, 0x15, 0x80, 0x41, 0x01, 0x16, 0x00, 0x71, 0x05, 0x17, 0x00, 0x61, 0x00,  //
    0x18, 0x00, 0x31, 0x00, 0x19, 0x00, 0x21, 0x00, 0x1A, 0x00, 0x02, 0x00, 0x03, 0x40, 0x00, 0x00,  //
    0x01, 0x01, 0x00, 0x98, 0x02, 0x00, 0x00, 0x41,
};

}  // namespace

EepromImage::EepromImage() {
  std::copy(kDefaultImage.begin(), kDefaultImage.end(), m_bytes.begin());
  MarkAll();
}

bool EepromImage::Load(const BYTE* bytes, DWORD length) {
  if (bytes == nullptr || length < kEntrySize || length > kMaxBytes || length % kEntrySize != 0) return false;
  // Clearing first keeps the tail of a longer earlier image from surviving behind a shorter one.
  // For example, 128 bytes make 32 entries, and BaseAddress becomes 240 - 128 = 112.
  m_bytes.fill(0);
  std::memcpy(m_bytes.data(), bytes, length);
  m_entry_count = length / kEntrySize;
  m_from_file = true;
  MarkAll();
  return true;
}

// Example: 0x83001234 has tag 0x83, so slot 3 keeps its first byte, takes 00 12 34 behind it, and
// mask bit 3 (0x0008) is set. 0x83000000 zeroes the same three bytes and clears that bit.
bool EepromImage::SetAddressWord(DWORD word) {
  if (m_from_file) return false;
  const DWORD tag = word >> 24;
  if (tag < 0x80 || tag > 0x8F) return false;
  const DWORD slot = tag & 0x0F;
  Entry entry{};
  Entry mask{};
  // The default image always holds the slots and the mask; a loaded one is refused above.
  if (!GetEntry(slot, entry) || !GetEntry(kMaskEntry, mask)) return false;
  entry[1] = static_cast<BYTE>(word >> 16);
  entry[2] = static_cast<BYTE>(word >> 8);
  entry[3] = static_cast<BYTE>(word);
  PutEntry(slot, entry);
  SetMark(slot, true);

  // The slot bits are stored high byte first; bytes 0 and 1 of the mask entry pass through
  // unchanged.
  DWORD bits = (DWORD{mask[2]} << 8) | mask[3];
  if ((word & 0x00FFFFFFu) != 0) {
    bits |= 1u << slot;
  } else {
    bits &= ~(1u << slot);
  }
  mask[2] = static_cast<BYTE>(bits >> 8);
  mask[3] = static_cast<BYTE>(bits);
  PutEntry(kMaskEntry, mask);
  SetMark(kMaskEntry, true);
  return true;
}

bool EepromImage::AnyMarked() const {
  return std::any_of(m_marks.begin(), m_marks.begin() + m_entry_count, [](bool m) { return m; });
}

void EepromImage::MarkAll() {
  m_marks.fill(false);
  std::fill(m_marks.begin(), m_marks.begin() + m_entry_count, true);
}

void EepromImage::SetMark(DWORD entry, bool marked) {
  if (entry < m_entry_count) m_marks[entry] = marked;
}

bool EepromImage::FirstMarked(DWORD& entry, Entry& bytes) const {
  for (DWORD i = 0; i < m_entry_count; ++i) {
    if (m_marks[i]) {
      entry = i;
      return GetEntry(i, bytes);
    }
  }
  return false;
}

bool EepromImage::GetEntry(DWORD entry, Entry& bytes) const {
  if (entry >= m_entry_count) return false;
  std::memcpy(bytes.data(), m_bytes.data() + entry * kEntrySize, kEntrySize);
  return true;
}

bool EepromImage::PutEntry(DWORD entry, const Entry& bytes) {
  if (entry >= m_entry_count) return false;
  std::memcpy(m_bytes.data() + entry * kEntrySize, bytes.data(), kEntrySize);
  return true;
}

// Everything is read into a local buffer first, so a failure halfway leaves the image as it was.
bool LoadEepromInitFile(const char* path, EepromImage& image) {
  if (path == nullptr || path[0] == '\0') return false;
  DiskFile file;
  if (!file.Open(path, DiskFile::kReplayFlags)) return false;
  std::array<BYTE, EepromImage::kMaxBytes> bytes{};
  DWORD length = 0;
  DWORD got = 0;
  try {
    length = file.Length();
    file.Rewind();
    // A read may return less than asked; keep reading up to the image's size.
    while (got < bytes.size()) {
      const DWORD n = file.Read(bytes.data() + got, static_cast<DWORD>(bytes.size()) - got);
      if (n == 0) break;
      got += n;
    }
  } catch (DWORD) {
    return false;
  }
  if (got == 0) return false;
  // A file that changed size under us would hand the image bytes it never read.
  if (length <= EepromImage::kMaxBytes && got != length) return false;
  // A file longer than 192 bytes is read only up to 192 and gets past the check above. Load still
  // refuses it, because it is given the file's full length, so a cut-off image is not accepted.
  return image.Load(bytes.data(), length);
}

}  // namespace recvdev

// EepromImage: the receiver's configuration as 4-byte entries, each marked when it must be written.
#pragma once

#include <winplat/types.h>

#include <array>
#include <cstdint>

namespace recvdev {

// The image sits at the top of the receiver's first 240 EEPROM bytes, after a
// four-byte header at addresses 4 to 7. Worker thread only once the worker
// runs (Load runs before, on the context's thread).
class EepromImage {
 public:
  static constexpr DWORD kMaxEntries = 48;
  static constexpr DWORD kEntrySize = 4;
  static constexpr DWORD kMaxBytes = kMaxEntries * kEntrySize;
  static constexpr DWORD kDefaultEntries = 31;
  static constexpr DWORD kImageEnd = 240;      // first address above the image
  static constexpr DWORD kHeaderAddress = 4;   // header at 4 to 7
  static constexpr DWORD kSlotCount = 16;      // address slots are entries 0 to 15
  static constexpr DWORD kMaskEntry = 16;      // bytes 2 (high) and 3: one bit per slot in use
  using Entry = std::array<BYTE, kEntrySize>;

  // The default image, 31 entries, every one marked, not from file.
  EepromImage();

  // Replaces the image with `length` bytes: refused (false, image unchanged)
  // unless the length is a multiple of 4 from 4 to 192. Marks every entry.
  bool Load(const BYTE* bytes, DWORD length);

  // An address word (top byte 0x80 to 0x8F) puts its low 24 bits into its
  // slot's entry and updates the slot mask; both entries are marked. False
  // (nothing changed) for other words and for an image from the init file,
  // whose contents are the user's to keep.
  bool SetAddressWord(DWORD word);

  bool AnyMarked() const;
  void MarkAll();
  void SetMark(DWORD entry, bool marked);
  bool IsMarked(DWORD entry) const { return entry < m_entry_count && m_marks[entry]; }
  // The lowest marked entry and its bytes; false when none is marked.
  bool FirstMarked(DWORD& entry, Entry& bytes) const;
  // False for an entry at or beyond the entry count.
  bool GetEntry(DWORD entry, Entry& bytes) const;
  bool PutEntry(DWORD entry, const Entry& bytes);

  DWORD EntryCount() const { return m_entry_count; }
  DWORD ByteCount() const { return m_entry_count * kEntrySize; }
  // First EEPROM address of the image: 240 - byte count.
  DWORD BaseAddress() const { return kImageEnd - ByteCount(); }
  bool FromFile() const { return m_from_file; }
  const BYTE* Bytes() const { return m_bytes.data(); }

 private:
  std::array<BYTE, kMaxBytes> m_bytes{};
  std::array<bool, kMaxEntries> m_marks{};
  DWORD m_entry_count = kDefaultEntries;
  bool m_from_file = false;
};

// Reads an init file (a plain byte image) into `image`. False, image
// unchanged, when the file cannot be opened or read, is empty, or has a
// length the image refuses.
bool LoadEepromInitFile(const char* path, EepromImage& image);

}  // namespace recvdev

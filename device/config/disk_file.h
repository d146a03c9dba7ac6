// DiskFile: the device module's one file abstraction, which throws the platform's error code on failure.
#pragma once

#include <winplat/file.h>
#include <winplat/types.h>

namespace recvdev {

// Owns one file handle. Data operations throw the DWORD that GetLastError
// gave right after the failing call and leave the handle open, so a caller
// can wrap a sequence of file steps in one handler (catch (DWORD)). Not
// locked: one thread at a time, or a lock of the owner's (DebugLog has one).
class DiskFile {
 public:
  // Bits of the open flag word.
  static constexpr DWORD kAccessMask = 0x0003;
  static constexpr DWORD kAccessRead = 0x0000;
  static constexpr DWORD kAccessWrite = 0x0001;
  static constexpr DWORD kAccessReadWrite = 0x0002;
  static constexpr DWORD kShareMask = 0x0070;
  static constexpr DWORD kShareNone = 0x0000;
  static constexpr DWORD kShareNoneToo = 0x0010;
  static constexpr DWORD kShareRead = 0x0020;
  static constexpr DWORD kShareWrite = 0x0030;
  static constexpr DWORD kShareReadWrite = 0x0040;
  static constexpr DWORD kNoInherit = 0x0080;
  static constexpr DWORD kCreate = 0x1000;
  static constexpr DWORD kKeepContents = 0x2000;

  // The flag words the device module uses.
  static constexpr DWORD kDebugLogFlags = 0x3022;   // read/write, others read, open or create keeping contents
  static constexpr DWORD kPacketLogFlags = 0x1021;  // write only, others read, create or truncate
  static constexpr DWORD kReplayFlags = 0x0020;     // read only, others read, existing file only

  DiskFile() = default;
  // Closes the handle. Virtual so that a DebugLog deleted through a
  // DiskFile pointer is destroyed whole.
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens `path` as the flag word says; true when the handle is valid. A
  // failed open throws nothing: false, the handle stays invalid and the last
  // error says why (ERROR_INVALID_PARAMETER for access 3 or an unknown share
  // value). An open file is closed first.
  virtual bool Open(const char* path, DWORD flags);

  // Closes the handle if one is open; closing a closed file does nothing.
  virtual void Close();

  // Bytes read (0 at the end of the file). A count of 0 returns 0 without
  // touching the file. Throws on failure.
  virtual DWORD Read(void* buffer, DWORD count);

  // Writes all `count` bytes; a count of 0 does nothing. Throws on failure,
  // also when the system takes fewer bytes than asked.
  virtual void Write(const void* buffer, DWORD count);

  // Moves the file pointer by a signed 32-bit distance from FILE_BEGIN,
  // FILE_CURRENT or FILE_END; returns the new position. Throws when the
  // pointer cannot be set.
  virtual DWORD Seek(LONG distance, DWORD origin);

  virtual DWORD Rewind();
  // Returns the new position, which is the file's length.
  virtual DWORD SeekEnd();
  // The file's length; leaves the file pointer at the end of the file.
  virtual DWORD Length();
  virtual DWORD Position();

  // Flushes the file's buffers to disk when a file is open; throws on
  // failure. Does nothing on a closed file.
  virtual void Flush();

  bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return m_handle; }

 protected:
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace recvdev

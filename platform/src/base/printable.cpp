// Text for message lines: Printable and SystemErrorText.
#include <winplat/printable.h>

#include <winplat/errors.h>

#include <cerrno>
#include <cstring>

namespace winplat {

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string SystemErrorText(DWORD code) {
  // The errno whose words fit best: the reverse of the errno table, for the
  // codes a file or port open gives.
  int err = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND: err = ENOENT; break;
    case ERROR_PATH_NOT_FOUND: err = ENOTDIR; break;
    case ERROR_TOO_MANY_OPEN_FILES: err = EMFILE; break;
    case ERROR_ACCESS_DENIED: err = EACCES; break;
    case ERROR_NOT_ENOUGH_MEMORY: err = ENOMEM; break;
    case ERROR_FILE_EXISTS: err = EEXIST; break;
    case ERROR_DISK_FULL: err = ENOSPC; break;
    case ERROR_GEN_FAILURE: err = EIO; break;
    case ERROR_FILENAME_EXCED_RANGE: err = ENAMETOOLONG; break;
    case ERROR_DEV_NOT_EXIST: err = ENODEV; break;
    case ERROR_SHARING_VIOLATION: return "in use by another process";
    case ERROR_INVALID_NAME: return "not a valid file name";
    default: return "system error " + std::to_string(code);
  }
  return std::strerror(err);
}

}  // namespace winplat

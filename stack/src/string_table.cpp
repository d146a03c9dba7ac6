// The stack's string table and CVFSGetErrorString.
#include <pagestack/pagestack.h>

#include <cstdio>
#include <cstring>

#include "exports.h"

namespace pagestack {
namespace {

// Turns an error code into text in the caller's buffer. The code's range picks a fixed text with a
// number inserted, otherwise the table is searched for a text of its own, and the unknown-error
// text is the fallback. The result is built in a local array first, then cut to the caller's size.
struct TextEntry {
  DWORD id;
  const char* text;
};

constexpr TextEntry kStringTable[] = {
    {1, "Could not allocate heap space"},
    {2, "Library was already started"},
    {3, "Library has not been started"},
    {4, "Could not initialize stack"},
    {5, "Invalid session handle"},
    {7, "Invalid message handle"},
    {8, "Buffer too small for message"},
    {9, "Message constructed but failed signature check"},
    {10, "Could not build message fatal error"},
    {11, "Unknown message build error"},
    {14, "Unrecoverable library error"},
    {15, "Unknown error %lu"},
    {256, "Stack fatal error %lu"},
    {257, "Runtime error %lu"},
    {262, "Out of message build space"},
    {264, "Stack exception"},
    {265, "Callback exception"},
    {266, "Illegal packet value"},
};

// These three identifiers must stay in the table: their lookup results go to FormatNumber without
// a null test.
constexpr DWORD kUnknownText = 15;
constexpr DWORD kFatalText = 256;
constexpr DWORD kRuntimeText = 257;

const char* LoadText(DWORD id) {
  for (const TextEntry& e : kStringTable) {
    if (e.id == id) return e.text;
  }
  return nullptr;
}

// The texts carry "%lu" for their number; the number is a 32-bit value here.
int FormatNumber(char* out, std::size_t size, const char* format, DWORD number) {
  // Splits the text at the mark and prints the number between the halves, so "Runtime error %lu"
  // with 3 gives "Runtime error 3".
  const char* mark = std::strstr(format, "%lu");
  if (mark == nullptr) return std::snprintf(out, size, "%s", format);
  return std::snprintf(out, size, "%.*s%u%s", static_cast<int>(mark - format), format, static_cast<unsigned>(number),
                       mark + 3);
}

}  // namespace
}  // namespace pagestack

PAGESTACK_EXPORT DWORD CVFSGetErrorString(DWORD code, char* buffer, DWORD size) {
  using namespace pagestack;
  if (size == 0 || buffer == nullptr) return 0;
  char text[600];
  // Both ranges are tested before the table, so a code inside them shows its distance from the
  // base even if the table has an entry for it.
  if (code >= CVFS_ERR_FATAL_BASE && code <= CVFS_ERR_FATAL_BASE + 0xFF) {
    FormatNumber(text, sizeof text, LoadText(kFatalText), code - CVFS_ERR_FATAL_BASE);
  } else if (code >= CVFS_ERR_RUNTIME_BASE && code <= CVFS_ERR_RUNTIME_BASE + 0xFF) {
    FormatNumber(text, sizeof text, LoadText(kRuntimeText), code - CVFS_ERR_RUNTIME_BASE);
  } else if (const char* own = LoadText(code - 0x20000000u)) {
    std::snprintf(text, 513, "%s", own);  // a text of its own is copied as it stands
  } else {
    FormatNumber(text, sizeof text, LoadText(kUnknownText), code);
  }
  std::size_t length = std::strlen(text);
  // Leaves room for the terminator: with size 8, "Unknown error 5" becomes "Unknown" and 7 is
  // returned. The early return for size 0 keeps size - 1 from wrapping.
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

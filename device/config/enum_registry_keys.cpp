// The depth-first registry key walk.
#include "config/enum_registry_keys.h"

#include <winplat/base.h>

#include <cstring>

namespace recvdev {

namespace {

// Walks a key's subkeys by recursion, one WalkLevel call per open key, with a single path buffer
// shared by all levels and the visitor. Each level appends a name behind the prefix it found, and
// the path is cut back to that prefix before it goes on or returns. Only Failed becomes FALSE for
// the caller; a visitor's stop counts as success.
enum class WalkEnd { Completed, Stopped, Failed };

struct Walk {
  int target_depth;
  RegistryKeyVisitor visitor;
  void* context;
  char* path;
  DWORD path_size;
  LONG error = ERROR_SUCCESS;
};

WalkEnd WalkLevel(Walk& walk, HKEY key, int depth) {
  const std::size_t prefix = std::strlen(walk.path);
  // Below the first level each name follows a backslash.
  const std::size_t name_at = prefix == 0 ? 0 : prefix + 1;
  for (DWORD index = 0;; ++index) {
    // Guarantees room for at least the terminator: with a 7-character prefix and 8 bytes, name_at
    // is 8 and 9 > 8 fails.
    if (name_at + 1 > walk.path_size) {
      walk.error = static_cast<LONG>(ERROR_MORE_DATA);
      return WalkEnd::Failed;
    }
    if (prefix != 0) walk.path[prefix] = '\\';
    LONG error = RegEnumKeyA(key, index, walk.path + name_at, walk.path_size - static_cast<DWORD>(name_at));
    if (error == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
      walk.path[prefix] = '\0';
      return WalkEnd::Completed;
    }
    if (error != ERROR_SUCCESS) {
      walk.path[prefix] = '\0';
      walk.error = error;
      return WalkEnd::Failed;
    }
    const bool visit = walk.target_depth == -1 || depth == walk.target_depth;
    if (visit && walk.visitor(walk.context, depth) == 0) {
      walk.path[prefix] = '\0';
      return WalkEnd::Stopped;
    }
    // With a target of 1, keys at depth 0 are opened but not visited, and keys at depth 1 are
    // visited but not opened.
    if (walk.target_depth == -1 || depth < walk.target_depth) {
      HKEY sub = nullptr;
      error = RegOpenKeyExA(key, walk.path + name_at, 0, KEY_READ, &sub);
      if (error != ERROR_SUCCESS) {
        walk.path[prefix] = '\0';
        walk.error = error;
        return WalkEnd::Failed;
      }
      WalkEnd end = WalkLevel(walk, sub, depth + 1);
      // Closed before the result is examined, so a stop or failure deeper down leaks no handle.
      RegCloseKey(sub);
      if (end != WalkEnd::Completed) {
        walk.path[prefix] = '\0';
        return end;
      }
    }
    walk.path[prefix] = '\0';
  }
}

}  // namespace

BOOL EnumRegistryKeys(HKEY key, int target_depth, RegistryKeyVisitor visitor, void* context, char* path,
                      DWORD path_size) {
  if (visitor == nullptr || path == nullptr || path_size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = '\0';
  Walk walk{target_depth, visitor, context, path, path_size};
  if (WalkLevel(walk, key, 0) == WalkEnd::Failed) {
    SetLastError(static_cast<DWORD>(walk.error));
    return FALSE;
  }
  return TRUE;
}

}  // namespace recvdev

// EnumRegistryKeys: a depth-first walk over the subkeys of a registry key.
#pragma once

#include <winplat/registry.h>

namespace recvdev {

// Called for each key at the walk's target depth with the walk's context and
// the key's depth (0 for the subkeys of the starting key). The key's path,
// relative to the starting key, is in the walk's path buffer. Returning 0
// stops the whole walk.
using RegistryKeyVisitor = int (*)(void* context, int depth);

// Walks the keys below `key` depth first, each level by index from 0. Keys
// above `target_depth` are opened and descended into; keys at it (or at every
// depth, for -1) are handed to `visitor`. `path` (of `path_size` bytes) holds
// the current key's path, backslash-separated; a name that does not fit is a
// registry error like any other (ERROR_MORE_DATA).
//
// TRUE when the walk completed or the visitor stopped it; otherwise FALSE
// with the registry error as the thread's last error. Blocks for the
// registry's reads; runs on the caller's thread.
BOOL EnumRegistryKeys(HKEY key, int target_depth, RegistryKeyVisitor visitor, void* context, char* path,
                      DWORD path_size);

}  // namespace recvdev

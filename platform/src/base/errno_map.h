// Maps POSIX errno values to the platform's error codes.
#pragma once

#include <winplat/types.h>

namespace winplat {

// The one table from errno to the platform's codes; unknown values map to
// ERROR_GEN_FAILURE so that no failure ever reads as success.
DWORD ErrorFromErrno(int err);

// Sets the last error from errno (or from the value given).
void SetLastErrorFromErrno();
void SetLastErrorFromErrno(int err);

}  // namespace winplat

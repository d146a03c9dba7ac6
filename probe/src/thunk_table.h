// The thunk table each bridge library exports, and through which PROBE16 calls PROBE32 directly.
#pragma once

#include <probe/probe32.h>

#include <cstddef>
#include <cstring>

namespace probe {

// The mark both tables carry, so a library of another build or another
// purpose under the same name is not called through. Not an inline
// variable: one of those would keep the libraries from ever unloading.
constexpr char kThunkSignature[8] = "PRBTHK1";

// PROBE32 exports its table as thk_ThunkData32, with `detect` set;
// PROBE16 exports THK_THUNKDATA16 and fills `peer` when it connects. The
// "flat thunk" is the call through peer->detect: same five arguments, same
// result.
struct ThunkTable {
  char signature[8];
  DETECTDEVICE32PROC detect;
  const ThunkTable* peer;
};

// A table with the mark, calling `detect` (null on the 16-bit side).
constexpr ThunkTable MakeThunkTable(DETECTDEVICE32PROC detect) {
  ThunkTable table{{}, detect, nullptr};
  for (std::size_t i = 0; i < sizeof kThunkSignature; ++i) table.signature[i] = kThunkSignature[i];
  return table;
}

inline bool SignedTable(const ThunkTable* table) {
  return table != nullptr && std::memcmp(table->signature, kThunkSignature, sizeof kThunkSignature) == 0;
}

}  // namespace probe

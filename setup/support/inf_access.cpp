// Values from the INF that installs the receiver: the selected driver's INF path and one key of a section.
#include "support.h"

#include <winplat/atom.h>

int GetInfPath(const DEVICE_INFO* record, LPSTR buffer, int size) {
  if (record == nullptr || buffer == nullptr || size <= 0 || record->lpSelectedDriver == nullptr) return 0;
  // Setup keeps the path as the name of a global atom in the driver node.
  return GlobalGetAtomNameA(record->lpSelectedDriver->atInfFileName, buffer, size) > 0 ? 1 : 0;
}

int GetInfString(LPCSTR inf_path, LPCSTR section, LPCSTR key, LPSTR buffer, int size) {
  HINF inf = nullptr;
  if (SetupOpenInf(inf_path, &inf) != SETUP_OK) return 0;
  const RETERR read = SetupReadInfKey(inf, section, key, buffer, size);
  SetupCloseInf(inf);
  return read == SETUP_OK ? 1 : 0;
}

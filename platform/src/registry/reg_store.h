// The registry file on disk: where it is, reading it, and locked changes.
#pragma once

#include "registry/reg_tree.h"

#include <winplat/registry.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace winplat {

// Outcome of a store operation: ERROR_SUCCESS, ERROR_BADDB (with the parse
// error, also kept as the thread's last one) or ERROR_REGISTRY_IO_FAILED.
struct StoreStatus {
  LONG error = ERROR_SUCCESS;
  std::optional<RegistryParseError> parse_error;
};

class RegistryStore {
 public:
  // The tree as the file holds it now; roots are always present. The file
  // is read every time; the last parse is reused while its bytes are equal.
  static StoreStatus Snapshot(std::shared_ptr<const RegKey>& tree);

  // One locked read-modify-write. `change` runs on a fresh tree under the
  // file's exclusive lock; it returns an error code (nonzero: nothing is
  // written, the code is returned) and sets `changed` when there is
  // something to write. Blocks while another process or thread writes.
  using Change = std::function<LONG(RegKey& tree, bool& changed)>;
  static StoreStatus Modify(const Change& change);
};

}  // namespace winplat

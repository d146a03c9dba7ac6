// Device node handles: 32-bit numbers standing for device IDs, stable within the process.
#pragma once

#include <winplat/setup.h>

#include <optional>
#include <string>
#include <string_view>

namespace winplat::setup {

// The handle of a device ID (compared without case), made on first use and
// never reused for another ID; never 0.
DEVNODE DevnodeFor(std::string_view device_id);

// The device ID a handle stands for, as given when it was made; none for 0
// or a number never handed out. Whether the node still exists is the
// registry's business.
std::optional<std::string> DeviceIdOf(DEVNODE devnode);

}  // namespace winplat::setup

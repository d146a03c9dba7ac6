// rxsetup's subcommands as functions, so that tests can run them in-process.
#pragma once

#include <winplat/setup.h>

#include <cstdio>
#include <string>

namespace rxsetup {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // setup refused, nothing installed; no such device
inline constexpr int kExitUsage = 2;    // bad command line
inline constexpr int kExitNoModule = 3; // an installer library cannot be loaded

// Where a subcommand writes: its results and its one-line errors.
struct Output {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Adds the receiver by hand: the record with the INF's driver selected goes
// to the class installer with request 2. `inf` is the INF file's path.
int Install(const std::string& inf, const Output& output);

// The serial enumerator's part: a node per existing COM port, detection on
// each, and a receiver found installed through the enumerated path.
int Enumerate(const std::string& inf, const Output& output);

// The installed "Wireless" devices with their port and power settings.
int List(bool json, const Output& output);

// The property sheet with the provider's pages for the device (device ID or
// class key). Sheet::User leaves it to the desktop's user (the web page);
// Sheet::Cancel closes it with Cancel at once, for a desktop nobody sees.
// Either way the settings as they stand afterwards are printed.
enum class Sheet { User, Cancel };
int Properties(const std::string& device, Sheet sheet, const Output& output);

// Removes the device's node and software key.
int Remove(const std::string& device, const Output& output);

// The INF that rxsetup uses when none is given: receiver.inf beside the program.
std::string DefaultInfPath();

}  // namespace rxsetup

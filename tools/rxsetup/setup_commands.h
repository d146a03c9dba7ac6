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

// Who answers the dialogs a command brings up. Desktop::User leaves them to
// the desktop's user (the web page). Desktop::Nobody is for a desktop nobody
// sees: each modal dialog (the port prompt, the property sheet) is closed as
// it comes up, the prompt with OK and the sheet with Cancel, and a line on
// the error output says so.
enum class Desktop { User, Nobody };

// Adds the receiver by hand: the record with the INF's driver selected goes
// to the class installer with request 2. `inf` is the INF file's path.
int Install(const std::string& inf, Desktop desktop, const Output& output);

// The serial enumerator's part: a node per existing COM port, detection on
// each, and a receiver found installed through the enumerated path.
int Enumerate(const std::string& inf, const Output& output);

// The installed "Wireless" devices with their port and power settings.
int List(bool json, const Output& output);

// The property sheet with the provider's pages for the device (device ID or
// class key); the settings as they stand afterwards are printed.
int Properties(const std::string& device, Desktop desktop, const Output& output);

// While it lives, closes every modal dialog as it comes up with the button
// `button` (IDOK, IDCANCEL) and writes "CAPTION: closed with NAME" to `err`.
class NobodyAtTheDesktop {
 public:
  NobodyAtTheDesktop(int button, std::FILE* err);
  ~NobodyAtTheDesktop();
  NobodyAtTheDesktop(const NobodyAtTheDesktop&) = delete;
  NobodyAtTheDesktop& operator=(const NobodyAtTheDesktop&) = delete;

 private:
  struct Hook;
  Hook* m_hook;
};

// Removes the device's node and software key.
int Remove(const std::string& device, const Output& output);

// The INF that rxsetup uses when none is given: receiver.inf beside the program.
std::string DefaultInfPath();

}  // namespace rxsetup

// rxsetup install: the receiver added by hand, through the class installer with request 2.
#include "setup_commands.h"

#include "class_registration.h"
#include "device_lookup.h"
#include "support.h"

#include <winplat/printable.h>
#include <winplat/shell.h>

#include <optional>

namespace rxsetup {

namespace {

// What the install left in the node, as the device module will read it.
void PrintInstalled(const Output& output, DEVNODE node) {
  PortSettings settings{};
  ReadPortSettings(node, &settings);
  std::fprintf(output.out, "installed %s\nclass key: %s\nport: %s\nsuspend setting: %u\nlow power setting: %u\n",
               winplat::Printable(DeviceIdOf(node)).c_str(), winplat::Printable(ClassKeyOf(node)).c_str(),
               settings.port, settings.suspend, settings.low_power);
}

}  // namespace

int Install(const std::string& inf, Desktop desktop, const Output& output) {
  DEVICE_INFO* made = nullptr;
  if (const RETERR r = SetupCreateDeviceInfo(nullptr, 0, "Wireless", nullptr, &made); r != SETUP_OK) {
    std::fprintf(output.err, "rxsetup: cannot make a device record: %s\n", SetupErrorText(r));
    return kExitFailed;
  }
  DeviceRecord record(made);
  if (const RETERR r = SetupSelectInfDriver(made, inf.c_str(), nullptr); r != SETUP_OK) {
    const std::string why = winplat::SetupLastInfError();
    std::fprintf(output.err, "rxsetup: %s: %s\n", winplat::Printable(inf).c_str(),
                 why.empty() ? SetupErrorText(r) : winplat::Printable(why).c_str());
    return kExitFailed;
  }
  if (const std::string error = RegisterClassInstaller(inf); !error.empty()) {
    std::fprintf(output.err, "rxsetup: %s\n", error.c_str());
    return kExitFailed;
  }
  RETERR result = SETUP_OK;
  {
    // The port prompt takes the port it comes up with when nobody can choose.
    std::optional<NobodyAtTheDesktop> nobody;
    if (desktop == Desktop::Nobody) nobody.emplace(IDOK, output.err);
    result = SetupCallClassInstaller(SETUP_REQ_INSTALL_DEVICE, made);
  }
  if (result != SETUP_OK) {
    // Setup's install is whole or nothing; a node it made before a later step failed goes too.
    if (made->dnDevnode != 0) CmRemoveDevnode(made->dnDevnode, 0);
    std::fprintf(output.err, "rxsetup: the install failed: %s (%u)\n", SetupErrorText(result),
                 static_cast<unsigned>(result));
    return kExitFailed;
  }
  if (made->dnDevnode == 0) {
    std::fprintf(output.err, "rxsetup: setup reported success but made no device\n");
    return kExitFailed;
  }
  PrintInstalled(output, made->dnDevnode);
  return kExitOk;
}

}  // namespace rxsetup

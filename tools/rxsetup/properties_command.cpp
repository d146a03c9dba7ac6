// rxsetup properties: the device's property sheet with the pages of its property page provider.
#include "setup_commands.h"

#include "device_lookup.h"
#include "support.h"

#include <winplat/base.h>
#include <winplat/shell.h>
#include <winplat/printable.h>
#include <winplat/propsheet.h>

#include <optional>
#include <string>

namespace rxsetup {

namespace {

using EnumPropPagesProc = BOOL (*)(DEVICE_INFO* record, LPFNADDPROPSHEETPAGE add_page, LPARAM value);

// The provider as the INF names it in the driver key: "FILE,EXPORT".
bool ReadProvider(DEVNODE node, std::string& file, std::string& export_name) {
  char text[260] = {};
  ULONG length = sizeof text - 1;
  if (CmReadRegistryValue(node, nullptr, "EnumPropPages", REG_SZ, text, &length, CM_REGISTRY_SOFTWARE) != CR_SUCCESS) {
    return false;
  }
  const std::string value = text;
  const std::size_t comma = value.find(',');
  if (comma == std::string::npos || comma == 0 || comma + 1 == value.size()) return false;
  file = value.substr(0, comma);
  export_name = value.substr(comma + 1);
  return true;
}

}  // namespace

int Properties(const std::string& device, Desktop desktop, const Output& output) {
  const std::optional<InstalledDevice> found = FindInstalledDevice(device);
  if (!found) {
    std::fprintf(output.err, "rxsetup: no installed Wireless device %s (see rxsetup list)\n",
                 winplat::Printable(device).c_str());
    return kExitFailed;
  }
  std::string file, export_name;
  if (!ReadProvider(found->node, file, export_name)) {
    std::fprintf(output.err, "rxsetup: %s has no property page provider (EnumPropPages)\n",
                 winplat::Printable(found->device_id).c_str());
    return kExitFailed;
  }
  HMODULE provider = LoadLibraryQuietly(file.c_str());
  auto enum_pages = provider != nullptr ? reinterpret_cast<EnumPropPagesProc>(GetExport16(provider, export_name.c_str()))
                                        : nullptr;
  if (enum_pages == nullptr) {
    std::fprintf(output.err, "rxsetup: cannot load the property page provider %s\n", winplat::Printable(file).c_str());
    if (provider != nullptr) FreeLibrary(provider);
    return kExitNoModule;
  }
  DEVICE_INFO* made = nullptr;
  RETERR result = SetupCreateDeviceInfo(found->description.c_str(), found->node, "Wireless", nullptr, &made);
  DeviceRecord record(made);
  int exit_code = kExitOk;
  if (result != SETUP_OK) {
    std::fprintf(output.err, "rxsetup: cannot make a device record: %s\n", SetupErrorText(result));
    exit_code = kExitFailed;
  } else {
    INT_PTR shown = -1;
    {
      // Nobody can press the sheet's buttons on the default host: Cancel, so nothing is written.
      std::optional<NobodyAtTheDesktop> nobody;
      if (desktop == Desktop::Nobody) nobody.emplace(IDCANCEL, output.err);
      winplat::PropertyPageCollector pages;
      enum_pages(made, &winplat::PropertyPageCollector::AddPage, pages.Value());
      shown = pages.Show(nullptr, found->description.c_str());
    }
    if (shown < 0) {
      std::fprintf(output.err, "rxsetup: the property sheet cannot be shown (error %lu)\n",
                   static_cast<unsigned long>(GetLastError()));
      exit_code = kExitFailed;
    } else {
      PortSettings settings{};
      ReadPortSettings(found->node, &settings);
      std::fprintf(output.out, "%s\nport: %s\nsuspend setting: %u\nlow power setting: %u\n",
                   shown == 1 ? "settings applied" : "nothing applied", settings.port, settings.suspend,
                   settings.low_power);
    }
  }
  // The pages are gone with the sheet before their library goes.
  FreeLibrary(provider);
  return exit_code;
}

}  // namespace rxsetup

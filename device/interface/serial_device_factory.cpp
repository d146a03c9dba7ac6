// Installs the SerialReceiver as the device a context makes for a receiver that does not replay, with the user interface's power window.
#include "interface/device_context.h"
#include "link/serial_receiver.h"
#include "ui/power_window.h"

namespace recvdev {

namespace {

std::unique_ptr<PowerBroadcastWindow> MakeWorkerPowerWindow(CommWorker& worker) {
  return std::make_unique<PowerWindow<CommWorker>>(&worker);
}

// Runs when the library loads, before any context can be created; tests
// replace the device factory with their own.
struct SerialDeviceInstaller {
  SerialDeviceInstaller() {
    CommWorker::SetPowerWindowFactory(&MakeWorkerPowerWindow);
    DeviceContext::SetSerialDeviceFactory(&CreateSerialReceiver);
  }
};
const SerialDeviceInstaller kInstaller;

}  // namespace

}  // namespace recvdev

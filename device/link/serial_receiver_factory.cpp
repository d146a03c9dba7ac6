// Installs the SerialReceiver as the device that a device context makes for a receiver that does not replay.
#include "interface/device_context.h"
#include "link/serial_receiver.h"

namespace {

// Runs when the library loads, before any context can be created; tests
// replace the factory with their own.
struct SerialReceiverFactoryInstaller {
  SerialReceiverFactoryInstaller() { DeviceContext::SetSerialDeviceFactory(&CreateSerialReceiver); }
};
const SerialReceiverFactoryInstaller kInstaller;

}  // namespace

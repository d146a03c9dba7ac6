// The registry of one receiver on COM1 behind a loopback device model, as the link and live-path tests use it.
#pragma once

#include <string>

namespace recvdev_test {

// REGEDIT4 text: COM1 mapped to "loopback:MODEL", device instance Wireless\0000 attached to it,
// not replaying; `extra_values` are further class-key value lines ("\"Name\"=...\n").
inline std::string LoopbackReceiverRegistry(const std::string& model, const std::string& extra_values = "") {
  return "REGEDIT4\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\Recvdev\\Ports]\n"
         "\"COM1\"=\"loopback:" +
         model +
         "\"\n\n"
         "[HKEY_LOCAL_MACHINE\\ENUM\\Root\\Wireless\\0000]\n"
         "\"Class\"=\"Wireless\"\n"
         "\"DRIVER\"=\"Wireless\\\\0000\"\n\n"
         "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\Wireless\\0000]\n"
         "\"DriverDesc\"=\"Corvane FLEX Receiver\"\n"
         "\"AttachedTo\"=\"COM1\"\n" +
         extra_values + "\"ReplayPacketLog\"=dword:00000000\n";
}

}  // namespace recvdev_test

// SerialReceiver: the CommWorker that knows the receiver: identification, init file and the link machine.
#pragma once

#include "link/link_host.h"
#include "link/link_machine.h"
#include "serial/comm_worker.h"

#include <winplat/types.h>

#include <memory>
#include <string>

namespace recvdev {

class ContextServices;

// Threads as for the CommWorker: Identify (and LoadInitFile inside it) runs
// on the context's thread before the worker exists; every other operation
// on the worker thread, which alone touches the link machine.
class SerialReceiver : public CommWorker {
 public:
  // `port_name` as for the CommWorker: empty takes the configured port.
  explicit SerialReceiver(std::string port_name = {});
  ~SerialReceiver() override;

  bool ConfigurePort() override;
  // Releases the lines; the worker closes the handle afterwards.
  void ClosePort() override;
  // Detection on the port, then the init file when "UseBinInitFile" is set:
  // 0, or 10 when the receiver is not found.
  DWORD Identify() override;
  void StartLink() override;
  void OnWriteStarted() override;
  void OnTimer(DWORD timer_id) override;
  void OnFrame(const BYTE* frame) override;
  LRESULT OnPowerEvent(WPARAM event, LPARAM data) override;
  void SetSuspended(bool suspended) override;
  void OnWriteComplete() override;
  void OnEscape() override;
  void OnResetRequest() override;
  // The link's own time-outs recover from a short read; nothing is sent.
  void OnShortRead() override {}
  // The base's wait loop under one more handler, for the link's runtime
  // errors: "Serial device runtime error <n>.  Please restart software",
  // box and log, and its number as the result.
  DWORD Run() override;
  // Address words program the EEPROM image, then the base takes the message.
  void OnThreadMessage(const MSG& message) override;

  // Replaces the default image with recvdev.bin beside the client program;
  // "Could not load Init file" (a box) when that fails, the image kept.
  void LoadInitFile();

  // Read only after the worker ended (or, in tests, on the worker thread).
  const LinkMachine& Link() const { return m_link; }

 protected:
  // The settings the link reads from the context's configuration: "AllowReset",
  // "SuspendSetting" and "UseBinInitFile"; 0 without one. Any thread.
  virtual DWORD AllowResetSetting() const;
  virtual DWORD SuspendSetting() const;
  virtual DWORD UseBinInitFile() const;

 private:
  class Host;
  std::unique_ptr<Host> m_host;
  LinkMachine m_link;
};

// The device factory the device context uses for a receiver that does not replay.
std::unique_ptr<ReceiverDevice> CreateSerialReceiver(ContextServices& context);

}  // namespace recvdev

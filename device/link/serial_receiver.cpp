// SerialReceiver: port settings, identification and init file, and the worker slots that drive the link machine.
#include "link/serial_receiver.h"

#include "config/beside_program.h"
#include "config/config_source.h"
#include "core/context_services.h"
#include "core/module_state.h"
#include "core/packet_sink.h"
#include "core/status_codes.h"
#include "core/status_sink.h"
#include "detect/detection_codes.h"
#include "detect/pnp_detect.h"
#include "link/receiver_frame_format.h"
#include "link/receiver_protocol.h"
#include "serial/worker_errors.h"

#include <recvdev/recvdev.h>
#include <winplat/base.h>
#include <winplat/comm.h>
#include <winplat/module.h>
#include <winplat/shell.h>
#include <winplat/msg.h>
#include <winplat/time.h>
#include <winplat/window.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace recvdev {

namespace {

// Joins the serial worker to the link machine. Worker events are forwarded to m_link, and its
// requests come back through Host to the worker's queue, timers, port and context. Identify probes
// the port and may load the EEPROM image from a file into the link machine. Run turns serial
// device errors into a log line, a message box and a return value.
constexpr DWORD kErrorTextSize = 256;
constexpr char kLineSettings[] = "baud=19200 parity=N data=8 stop=1";
constexpr char kInitFileFailed[] = "Could not load Init file";

unsigned long Ul(DWORD value) { return static_cast<unsigned long>(value); }

}  // namespace

// The link machine's view of this worker.
class SerialReceiver::Host : public LinkHost {
 public:
  // Only stores the reference, because the owner is still under construction when this runs.
  explicit Host(SerialReceiver& owner) : m_owner(owner) {}

  DWORD Now() override { return GetTickCount(); }
  void SleepMs(DWORD ms) override { Sleep(ms); }
  // Passing the text as an argument keeps percent signs in it from being read as format
  // directives.
  void LogLine(const char* text) override { m_owner.Log("%s", text); }
  void PostStatus(DWORD event) override {
    // Without a context the event is dropped.
    if (ContextServices* context = m_owner.Context()) context->Status().PostEvent(event);
  }
  void ClearOutbound() override { m_owner.ClearOutboundQueue(); }
  void SendResetPair() override { m_owner.SendResetPair(); }
  void SendIndicator(bool on) override {
    // The temporary frame lives only until this call ends, so the pointer must not be kept.
    // Switching the indicator on gives 07 01 00 00 00 09: the sum is 8, and its lowest bit is then
    // set.
    m_owner.QueueFrame(receiver_protocol::BuildFrame(receiver_protocol::CmdIndicator, on ? 1 : 0).data());
  }
  void SendStatusRequest() override {
    m_owner.QueueFrame(receiver_protocol::BuildFrame(receiver_protocol::CmdStatusRequest).data());
  }
  void QueueFrame(const BYTE* frame) override { m_owner.QueueFrame(frame); }
  void StartTimer(DWORD id, DWORD period_ms) override { m_owner.Timers().Add(id, period_ms, nullptr, GetTickCount()); }
  void RemoveTimer(DWORD id) override { m_owner.Timers().Remove(id); }
  BOOL EscapeLine(DWORD function) override { return m_owner.Port().EscapeCommFunction(function); }
  // What the port says of its device (gone, back) is logged before what the
  // link makes of the lines it reads.
  BOOL ModemStatus(DWORD& status) override {
    m_owner.LogPortNotes();
    return m_owner.Port().GetCommModemStatus(&status);
  }
  DWORD ProcessPacket(BYTE packet[4]) override { return m_owner.Context()->Packets().ProcessPacket(packet); }
  // The status window hears of the error before the session ends. A false result makes the link
  // machine throw.
  bool RestartStack(DWORD error) override {
    ContextServices* context = m_owner.Context();
    context->Status().Post(StatusMsgStackReset, 0, static_cast<LPARAM>(error));
    context->Packets().EndSession();
    return context->Packets().StartSession() == 0;
  }
  void CountDeviceError() override { ++m_owner.MutableCounters().device_errors; }
  void DumpCommState() override { m_owner.DumpCommState(); }
  DWORD AllowReset() override { return m_owner.AllowResetSetting(); }
  DWORD SuspendSetting() override { return m_owner.SuspendSetting(); }

 private:
  SerialReceiver& m_owner;
};

// m_link takes a reference to *m_host, so m_host must be declared before m_link in the class.
SerialReceiver::SerialReceiver(std::string port_name)
    : CommWorker(ReceiverFrameFormat(), std::move(port_name)), m_host(std::make_unique<Host>(*this)), m_link(*m_host) {}

// The worker uses the link machine, which goes before the CommWorker does.
SerialReceiver::~SerialReceiver() { Stop(); }

// Applies the line settings, buffer sizes, event mask and time-outs in turn; the first call that
// fails ends the setup with false.
bool SerialReceiver::ConfigurePort() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!BuildCommDCBA(kLineSettings, &dcb)) return false;
  // The flags are set after the settings string is parsed, so that parsing cannot undo them.
  dcb.fBinary = 1;
  // The driver transmits only while CTS is on, so a write can stay pending. The link machine's
  // cable checks watch over that wait.
  dcb.fOutxCtsFlow = 1;
  // With both controls disabled the driver leaves DTR and RTS low, and the link machine moves them
  // itself through EscapeCommFunction.
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  SerialPort& port = Port();
  if (!port.SetCommState(&dcb)) return false;
  if (!port.SetupComm(4096, 1024)) return false;
  if (!port.SetCommMask(EV_ERR | EV_CTS)) return false;
  if (!port.PurgeComm(PURGE_TXCLEAR | PURGE_RXCLEAR)) return false;
  COMMTIMEOUTS timeouts{};
  if (!port.GetCommTimeouts(&timeouts)) return false;
  // No time-outs until the first read completes.
  timeouts = COMMTIMEOUTS{};
  return port.SetCommTimeouts(&timeouts) != FALSE;
}

void SerialReceiver::ClosePort() {
  // This can block for about two seconds while the receiver drops CTS.
  if (Port().IsOpen()) m_link.ReleaseLines();
}

DWORD SerialReceiver::Identify() {
  Log("Driver recvdev version 1.0.2.7\n");
  const char* port = PortNameToOpen();
  DWORD serial_number = 0;
  if (ProbeReceiverPort(port, kReceiverManufacturer, kReceiverProduct, serial_number)) {
    if (ContextServices* context = Context()) context->SetSerialNumber(serial_number);
    Log("Device Detected on port %s,  Serial Number %lu\n", port, Ul(serial_number));
    // A file that fails to load does not prevent the start; the user is told and kStarted is still
    // returned.
    if (UseBinInitFile() != 0) LoadInitFile();
    return kStarted;
  }
  // Read straight after the probe, since later calls such as the logging could replace the
  // thread's last error.
  const DWORD code = GetLastError();
  Log("Device Detection Failed on port %s,  Error code %lx\n", port, Ul(code));
  char text[kErrorTextSize] = {};
  if (GetDeviceErrorString(code, text, sizeof text) > 0 && text[0] != '\0') Log("%s\n", text);
  // A port map value that names no port, or a registry that cannot be read,
  // is the user's to mend: say which and how.
  if (std::string behind; !winplat::DescribeComPort(port, behind)) Log("ERROR: %s\n", behind.c_str());
  return kNotFound;
}

void SerialReceiver::LoadInitFile() {
  const std::string path = FileBesideProgram(module_state::BaseName(), ".bin", kPathBufferSize);
  if (!LoadEepromInitFile(path.c_str(), m_link.Image())) {
    const std::string caption = module_state::BaseName();
    // Blocks the calling thread until the user closes the box.
    MessageBoxA(nullptr, kInitFileFailed, caption.c_str(), MB_OK | MB_SETFOREGROUND);
  }
}

namespace {

// Lets the three settings below fall back to 0 when there is no context or no configuration. Reset
// requests and power events are then ignored, and no init file is loaded.
const ConfigSource* ConfigOf(ContextServices* context) { return context != nullptr ? context->Config() : nullptr; }

}  // namespace

DWORD SerialReceiver::AllowResetSetting() const {
  const ConfigSource* config = ConfigOf(Context());
  return config != nullptr ? config->AllowReset() : 0;
}

DWORD SerialReceiver::SuspendSetting() const {
  const ConfigSource* config = ConfigOf(Context());
  return config != nullptr ? config->SuspendSetting() : 0;
}

DWORD SerialReceiver::UseBinInitFile() const {
  const ConfigSource* config = ConfigOf(Context());
  return config != nullptr ? config->UseBinInitFile() : 0;
}

// These slots add nothing of their own, so the link's rules stay in LinkMachine and can be
// exercised with another LinkHost.
void SerialReceiver::StartLink() { m_link.StartLink(); }
void SerialReceiver::OnWriteStarted() { m_link.OnWriteStarted(); }
void SerialReceiver::OnWriteComplete() { m_link.OnWriteComplete(); }
void SerialReceiver::OnTimer(DWORD timer_id) { m_link.OnTimer(timer_id); }
void SerialReceiver::OnFrame(const BYTE* frame) { m_link.OnFrame(frame); }
LRESULT SerialReceiver::OnPowerEvent(WPARAM event, LPARAM data) { return m_link.OnPowerEvent(event, data); }
void SerialReceiver::SetSuspended(bool suspended) { m_link.SetSuspended(suspended); }
void SerialReceiver::OnEscape() { m_link.OnEscape(); }
void SerialReceiver::OnResetRequest() { m_link.OnResetRequest(); }

// Catches only tagserDevErr, for example the undefined timer error raised in OnTimer. A
// tageCVSDErr has a different type and is not handled here. After the user has been told, the
// error code becomes the result of Run.
DWORD SerialReceiver::Run() {
  try {
    return CommWorker::Run();
  } catch (tagserDevErr error) {
    char text[80];
    std::snprintf(text, sizeof text, "Serial device runtime error %lu.  Please restart software", Ul(error));
    Log("%s\n", text);
    ShowBox(text);
    return error;
  }
}

// The base class receives each message as well, including the address word already passed to the
// link machine.
void SerialReceiver::OnThreadMessage(const MSG& message) {
  if (message.message == WorkerMsgAddressWord) m_link.OnAddressWord(static_cast<DWORD>(message.lParam));
  CommWorker::OnThreadMessage(message);
}

// The caller owns the returned device. The context is not used during creation.
std::unique_ptr<ReceiverDevice> CreateSerialReceiver(ContextServices& /*context*/) {
  return std::make_unique<SerialReceiver>();
}

}  // namespace recvdev

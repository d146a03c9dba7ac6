// CommWorker: start and stop, the thread procedure, the port loop, the wait loop and the thread messages.
#include "serial/comm_worker.h"

#include "config/config_source.h"
#include "config/debug_log.h"
#include "core/context_services.h"
#include "core/module_state.h"
#include "core/packet_sink.h"
#include "serial/worker_errors.h"

#include <winplat/base.h>
#include <winplat/shell.h>
#include <winplat/sync.h>
#include <winplat/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

namespace recvdev {

namespace {

constexpr char kPortStolen[] = "Comm Port stolen.  Please restart the software";
constexpr char kUnhandled[] = "Unhandled Thread exception";
constexpr char kNoStack[] = "Could not initialize stack";
constexpr char kNoWindow[] = "Could not create window";

// The errors of a port whose device is not there (an unplugged tty, a
// server down or unreachable), as opposed to one another program holds.
bool DeviceAbsent(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_SEM_TIMEOUT:
    case ERROR_CONNECTION_REFUSED:
      return true;
    default:
      return false;
  }
}

unsigned long Ul(DWORD value) { return static_cast<unsigned long>(value); }

// Installed when the module loads; read on the context's thread in Start.
struct PowerWindowFactoryHolder {
  std::mutex mutex;
  CommWorker::PowerWindowFactory factory;

  static PowerWindowFactoryHolder& Instance() {
    static PowerWindowFactoryHolder instance;
    return instance;
  }
};

std::unique_ptr<PowerBroadcastWindow> MakePowerWindow(CommWorker& worker) {
  CommWorker::PowerWindowFactory factory;
  {
    PowerWindowFactoryHolder& holder = PowerWindowFactoryHolder::Instance();
    std::lock_guard lock(holder.mutex);
    factory = holder.factory;
  }
  return factory ? factory(worker) : nullptr;
}

}  // namespace

void CommWorker::SetPowerWindowFactory(PowerWindowFactory factory) {
  PowerWindowFactoryHolder& holder = PowerWindowFactoryHolder::Instance();
  std::lock_guard lock(holder.mutex);
  holder.factory = std::move(factory);
}

CommWorker::CommWorker(const FrameFormat& format, std::string port_name)
    : m_format(format), m_port_name(std::move(port_name)), m_timers(this) {}

CommWorker::~CommWorker() {
  // A worker still running would use this object after it is gone; the
  // context always stops the device first, so this is only a safety net.
  if (m_thread != nullptr) {
    TerminateThread(m_thread, static_cast<DWORD>(-1));
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  ReleaseStartObjects();
}

void CommWorker::Attach(ContextServices& context) { m_context = &context; }

DWORD CommWorker::Start() {
  // The shared block names the port for detection in any process from the
  // start-up probe on: a detection run elsewhere between the probe and the
  // worker's open would take the port or scramble the receiver's lines.
  ClaimBlock();
  const DWORD identified = Identify();
  if (identified != 0) {
    ReleaseBlock();
    return identified;
  }

  m_ready_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  try {
    m_power_window = MakePowerWindow(*this);
  } catch (const std::bad_alloc&) {
    m_power_window.reset();
  }
  if (m_ready_event == nullptr || !m_power_window) {
    ReleaseStartObjects();
    ReleaseBlock();
    return kStartFailed;
  }
  ResetEvent(m_ready_event);
  m_thread = CreateThread(nullptr, 0, &CommWorker::ThreadProc, this, 0, &m_thread_id);
  if (m_thread == nullptr) {
    m_thread_id = 0;
    ReleaseStartObjects();
    ReleaseBlock();
    return kStartFailed;
  }
  const HANDLE handles[2] = {m_ready_event, m_thread};
  if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return kStarted;
  CloseHandle(m_thread);
  m_thread = nullptr;
  ReleaseStartObjects();
  ReleaseBlock();
  return kStartFailed;
}

void CommWorker::ClaimBlock() {
  module_state::EnsureAttached();
  module_state::Block().SetPortName(PortNameToOpen());
  m_block_claimed = true;
}

void CommWorker::ReleaseBlock() {
  if (!m_block_claimed) return;
  m_block_claimed = false;
  module_state::Block().ClearPortName();
}

// Asks the thread to quit, waits for kStopWaitMs and ends it by force if that fails. The counters
// are logged once the thread has been dealt with. A second call finds no thread and null handles
// and does nothing.
DWORD CommWorker::Stop() {
  if (m_thread != nullptr) {
    if (WaitForSingleObject(m_thread, 0) == WAIT_OBJECT_0) {
      Log("ERROR: Premature thread termination\n");
    } else if (!PostThreadMessageA(m_thread_id, WM_QUIT, 0, 0)) {
      TerminateThread(m_thread, static_cast<DWORD>(-1));
      Log("ERROR: Could not post thread message\n");
    } else if (WaitForSingleObject(m_thread, kStopWaitMs) != WAIT_OBJECT_0) {
      TerminateThread(m_thread, static_cast<DWORD>(-1));
      Log("ERROR: Forced thread termination\n");
    }
    CloseHandle(m_thread);
    m_thread = nullptr;
    const CommCounters& c = m_counters;
    Log("Comm:  Read %lu   Written %lu   Device Err %lu\nComm:  Overruns %lu   Parity %lu   Frame Err %lu\n",
        Ul(c.bytes_read), Ul(c.bytes_written), Ul(c.device_errors), Ul(c.overruns), Ul(c.parity_errors),
        Ul(c.framing_errors));
    Log("Comm:  Sync Losses %lu, Inc Reads %lu, Zero Reads %lu\n", Ul(c.sync_losses), Ul(c.incomplete_reads),
        Ul(c.zero_reads));
  }
  ReleaseStartObjects();
  return 0;
}

// Runs on the caller's thread and only posts messages, so the link machine is touched by the
// worker alone. Words are sorted by their top byte: 0x85000000 is an address word, and one whose
// top byte fits neither test is dropped. A byte count of 10 gives the words at offsets 0 and 4, as
// 8 + 4 exceeds 10.
DWORD CommWorker::SendWords(const DWORD* words, DWORD byte_count) {
  if (words == nullptr) return 0;
  // Whole words only: a byte count that is not a multiple of 4 must not
  // read past the caller's buffer.
  for (DWORD offset = 0; offset + 4 <= byte_count; offset += 4) {
    const DWORD word = words[offset / 4];
    const DWORD top = word >> 24;
    if (top >= 0x80 && top <= 0x8F) {
      PostThreadMessageA(m_thread_id, WorkerMsgAddressWord, 0, static_cast<LPARAM>(word));
    } else if (top == 0x03) {
      PostThreadMessageA(m_thread_id, WorkerMsgType3Word, 0, static_cast<LPARAM>(word));
    }
  }
  return 0;
}

// Posted, not called, so that OnEscape runs on the worker thread between I/O events. The result
// says nothing about whether the escape has taken place.
DWORD CommWorker::Escape() {
  PostThreadMessageA(m_thread_id, WorkerMsgEscape, 0, 0);
  return 0;
}

DWORD CommWorker::ResetReceiver() {
  PostThreadMessageA(m_thread_id, WorkerMsgResetReceiver, 0, 0);
  return 0;
}

LRESULT CommWorker::OnPowerEvent(WPARAM, LPARAM) { return 0; }

// The default reaction to a partial frame is to reset the link. SerialReceiver overrides it to
// send nothing.
void CommWorker::OnShortRead() { SendResetPair(); }

bool CommWorker::IsValidFrame(const BYTE* frame) {
  return m_format.IsValid(frame);
}

void CommWorker::OnThreadMessage(const MSG& message) {
  switch (message.message) {
    case WM_TIMER:
      LogPortNotes();
      m_timers.Check(GetTickCount());
      Watchdog();
      break;
    case WorkerMsgEscape:
      OnEscape();
      break;
    case WorkerMsgResetReceiver:
      OnResetRequest();
      break;
    default:
      break;
  }
}

DWORD CommWorker::ThreadProc(LPVOID self) { return static_cast<CommWorker*>(self)->ThreadMain(); }

DWORD CommWorker::ThreadMain() {
  if (m_context->Packets().StartSession() != 0) {
    ShowBox(kNoStack);
    return 0;
  }
  m_session_open = true;
  // Guards undo in reverse on every way out, a terminated thread's unwind
  // included, so the session, window and timer never outlive the thread.
  struct SessionGuard {
    CommWorker& worker;
    ~SessionGuard() {
      worker.m_context->Packets().EndSession();
      worker.m_session_open = false;
    }
  } session{*this};

  if (!m_power_window->Create()) {
    ShowBox(kNoWindow);
    return 0;
  }
  struct WindowGuard {
    CommWorker& worker;
    ~WindowGuard() { worker.m_power_window->Close(); }
  } window{*this};

  GetQueueStatus(QS_ALLEVENTS);
  m_thread_timer = SetTimer(nullptr, 0, kTickMs, nullptr);
  struct TimerGuard {
    CommWorker& worker;
    ~TimerGuard() {
      if (worker.m_thread_timer != 0) KillTimer(nullptr, worker.m_thread_timer);
      worker.m_thread_timer = 0;
    }
  } timer{*this};

  PortLoop();
  return 0;
}

void CommWorker::PortLoop() {
  m_link_started = false;
  if (!m_block_claimed) ClaimBlock();
  // A worker that has ended holds neither the port nor its name in the block.
  struct PortGuard {
    CommWorker& worker;
    ~PortGuard() {
      worker.m_port.Close();
      worker.CloseIoEvents();
      worker.ReleaseBlock();
    }
  } guard{*this};

  for (bool after_reset = false;; after_reset = true) {
    if (!CreateIoEvents()) {
      ReportFatalError(CVSDErrEventsCreate);
      CloseIoEvents();
      return;
    }
    if (!OpenPort(after_reset)) {
      CloseIoEvents();
      return;
    }
    try {
      if (ConfigurePort()) {
        Run();
      } else {
        ReportFatalError(CVSDErrConfigure);
      }
      ClosePort();
      m_port.Close();
      CloseIoEvents();
      return;
    } catch (const winplat::ThreadTermination&) {
      throw;
    } catch (tageCVSDResetPort) {
      m_port.Close();
      CloseIoEvents();
    } catch (...) {
      m_port.Close();
      ShowBox(kUnhandled);
      Log("%s\n", kUnhandled);
      CloseIoEvents();
      return;
    }
  }
}

// At start a port that fails to open is fatal: detection found it moments
// ago. After a reset a device that is not there is waited for, the block
// still naming the port. False when the worker must end.
bool CommWorker::OpenPort(bool after_reset) {
  DWORD pause = kFirstReopenMs;
  bool noted = false;
  while (!m_port.Open(PortNameToOpen())) {
    if (!after_reset || !DeviceAbsent(GetLastError())) {
      ShowBox(kPortStolen);
      Log("%s", kPortStolen);
      return false;
    }
    if (!noted) Log("%s is not there; trying again\n", PortNameToOpen());
    noted = true;
    if (!PauseUnlessQuit(pause)) return false;
    pause = std::min(pause * 2, kLastReopenMs);
  }
  return true;
}

// Empties the queue: window messages are dispatched, thread messages handled
// when `thread_messages` (else dropped: no port is open); false at WM_QUIT.
bool CommWorker::ServeMessages(bool thread_messages) {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.hwnd != nullptr) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else if (message.message == WM_QUIT) {
      return false;
    } else if (thread_messages) {
      OnThreadMessage(message);
    }
  }
  return true;
}

// Waits `milliseconds` on the message queue; false at WM_QUIT.
bool CommWorker::PauseUnlessQuit(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (!ServeMessages(false)) return false;
    const DWORD waited = GetTickCount() - start;
    if (waited >= milliseconds) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - waited, QS_ALLINPUT);
  }
}

// Turns fatal error numbers into a report and a normal return, after which PortLoop closes the
// port in the usual way. Terminations and port resets are thrown on; an exception of another type
// also passes through.
DWORD CommWorker::Run() {
  try {
    return WaitLoop();
  } catch (const winplat::ThreadTermination&) {
    throw;
  } catch (tageCVSDErr number) {
    ReportFatalError(number);
    return 0;
  } catch (tageCVSDResetPort) {
    Log("Attempting to reset the port\n");
    throw;
  }
}

DWORD CommWorker::WaitLoop() {
  SetEvent(m_ready_event);
  ArmCommEvent();
  StartRead();
  ResetWriteState();
  if (!m_link_started) {
    m_link_started = true;
    StartLink();
  } else {
    SendZeroFrame();
  }

  const HANDLE handles[3] = {m_write_record.Event(), m_comm_record.Event(), m_read_record.Event()};
  for (;;) {
    if (!ServeMessages(true)) return 0;
    const DWORD result = MsgWaitForMultipleObjects(3, handles, FALSE, INFINITE, QS_ALLINPUT);
    switch (result) {
      case WAIT_OBJECT_0:
        CompleteWrite();
        break;
      case WAIT_OBJECT_0 + 1:
        OnCommEvent();
        break;
      case WAIT_OBJECT_0 + 2:
        CompleteRead();
        break;
      case WAIT_OBJECT_0 + 3:
        break;
      default:
        Log("WARNING: MsgWaitForMultipleObjects returned %lu error %lu\n", Ul(result), Ul(GetLastError()));
        break;
    }
  }
}

// Expects records that are already closed, since old handles are overwritten. If a later event
// fails, the earlier ones stay open and the caller releases them through CloseIoEvents.
bool CommWorker::CreateIoEvents() {
  for (IoRecord* record : {&m_comm_record, &m_write_record, &m_read_record}) {
    record->overlapped = OVERLAPPED{};
    record->Event() = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (record->Event() == nullptr) return false;
  }
  return true;
}

// Clearing the record also sets its event to null, so a second call, such as the one from
// PortGuard, closes nothing twice.
void CommWorker::CloseIoEvents() {
  for (IoRecord* record : {&m_comm_record, &m_write_record, &m_read_record}) {
    if (record->Event() != nullptr) CloseHandle(record->Event());
    record->overlapped = OVERLAPPED{};
  }
}

void CommWorker::ReleaseStartObjects() {
  if (m_ready_event != nullptr) CloseHandle(m_ready_event);
  m_ready_event = nullptr;
  m_power_window.reset();
}

const char* CommWorker::PortNameToOpen() const {
  if (!m_port_name.empty()) return m_port_name.c_str();
  const ConfigSource* config = m_context != nullptr ? m_context->Config() : nullptr;
  return config != nullptr ? config->PortName() : "";
}

// The box blocks the calling thread. On the worker thread no I/O, timer or watchdog runs until it
// is answered.
void CommWorker::ShowBox(const char* text) {
  const std::string caption = module_state::BaseName();
  MessageBoxA(nullptr, text, caption.c_str(), MB_OK | MB_SYSTEMMODAL);
}

// Does nothing before Attach. Text that does not fit the buffer is cut off. The finished text is
// passed on through "%s", so a percent sign in it is not taken as a format a second time.
void CommWorker::Log(const char* format, ...) {
  if (m_context == nullptr) return;
  char text[DebugLog::kFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  m_context->Log().Printf("%s", text);
}

// The longest text, with a ten-digit number, has 53 characters and fits the buffer. The log line
// is written only after the box has been answered.
void CommWorker::ReportFatalError(DWORD number) {
  char text[64];
  std::snprintf(text, sizeof text, "Fatal Serial Device Error %lu.  Please restart", Ul(number));
  ShowBox(text);
  Log("%s\n", text);
}

}  // namespace recvdev

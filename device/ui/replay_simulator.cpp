// ReplaySimulator: start and stop, the replay timer, the replay step and its failure handling.
#include "ui/replay_simulator.h"

#include "config/disk_file.h"
#include "config/config_source.h"
#include "core/context_services.h"
#include "core/packet_sink.h"
#include "core/status_sink.h"
#include "ui/replay_simulator_factory.h"
#include "core/status_codes.h"

#include <winplat/base.h>
#include <winplat/controls.h>
#include <winplat/dialog.h>
#include <winplat/printable.h>
#include <winplat/shell.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

namespace recvdev {

// The device context as the replay's host.
class ReplaySimulator::ContextHost : public ReplayHost {
 public:
  explicit ContextHost(ContextServices& context) : m_context(context) {}
  const char* PacketLogPath() override {
    const ConfigSource* config = m_context.Config();
    return config ? config->PacketLogPath() : nullptr;
  }
  DWORD StartSession() override { return m_context.Packets().StartSession(); }
  DWORD EndSession() override { return m_context.Packets().EndSession(); }
  DWORD ProcessPacket(BYTE packet[4]) override { return m_context.Packets().ProcessPacket(packet); }
  DWORD QueuedCount() override { return m_context.Packets().QueuedCount(); }
  void PostStackReset(DWORD code) override {
    m_context.Status().Post(StatusMsgStackReset, 0, static_cast<LPARAM>(code));
  }

 private:
  ContextServices& m_context;
};

std::unique_ptr<ReceiverDevice> CreateReplaySimulator(ContextServices& /*context*/) {
  try {
    return std::make_unique<ReplaySimulator>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ReplaySimulator::ReplaySimulator(std::unique_ptr<DiskFile> file)
    : m_packet_log(file ? std::move(file) : std::make_unique<DiskFile>()) {}

// Stop ends the session of a started replay and so still calls the host. Teardown then covers a
// device that was never started.
ReplaySimulator::~ReplaySimulator() {
  if (m_started) Stop();
  Teardown();
}

void ReplaySimulator::Attach(ContextServices& context) {
  m_context_host = std::make_unique<ContextHost>(context);
  m_host = m_context_host.get();
}

void ReplaySimulator::AttachHost(ReplayHost& host) {
  m_context_host.reset();
  m_host = &host;
}

DWORD ReplaySimulator::Start() {
  if (!m_host || !Create()) return kStartFailed;
  if (!m_dialog.CreateFromTemplate(kSimulatorDialogTemplate, this)) {
    Close();
    return kStartFailed;
  }
  m_dialog.CenterOnScreen();
  SetDlgItemInt(m_dialog.Handle(), kSimGranularityEdit, 1, FALSE);

  const char* path = m_host->PacketLogPath();
  bool opened = false;
  DWORD reason = ERROR_FILE_NOT_FOUND;
  try {
    opened = path && *path && m_packet_log.Open(path);
    if (!opened && path && *path) reason = GetLastError();
  } catch (DWORD code) {
    // The length could not be taken: as unusable as a missing file.
    m_packet_log.Close();
    opened = false;
    reason = code;
  }
  if (!opened) {
    // The box's own words, then which file and the system's reason.
    const std::string text =
        std::string("Could not open Packet Log\n") +
        (path && *path ? winplat::Printable(path) + ": " + winplat::SystemErrorText(reason)
                       : std::string("no packet log path (PacketLogPath) is set"));
    MessageBoxA(nullptr, text.c_str(), "Simulation Error", MB_OK | MB_SETFOREGROUND);
    Teardown();
    return kStartFailed;
  }

  m_host->StartSession();
  m_total_packets = m_packet_log.RecordCount();
  m_current_packet = 0;
  m_running = false;
  m_started = true;
  ShowState();
  m_dialog.Show(SW_SHOWNORMAL);
  return kStarted;
}

DWORD ReplaySimulator::Stop() {
  // Only a started replay has a session to end, so a repeated Stop does not end one twice.
  if (m_host && m_started) m_host->EndSession();
  m_started = false;
  m_running = false;
  m_packet_log.Close();
  Teardown();
  return 0;
}

// Also works on a half-made device. The timer belongs to the window and goes first, and the dialog
// closes before the window that owns it.
void ReplaySimulator::Teardown() {
  if (Handle()) StopTimer(kReplayTimer);
  m_dialog.Close();
  Close();
}

DWORD ReplaySimulator::SendWords(const DWORD* /*words*/, DWORD /*byte_count*/) { return 0; }

DWORD ReplaySimulator::Escape() { return 0; }

DWORD ReplaySimulator::ShowControls(int show_command) {
  m_dialog.Show(show_command);
  m_dialog.BringToTop();
  return 0;
}

LRESULT ReplaySimulator::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case SimMsgApply:
      Apply();
      return 0;
    case WM_TIMER:
      OnTick();
      return 0;
    case kSimMsgContinue:
      // Cleared before the slice runs, so that the slice can post the next continuation if the
      // queue fills again.
      m_continue_posted = false;
      // A continuation may still be in the message queue when the replay is stopped; this drops
      // it.
      if (m_running) RunSlice();
      return 0;
    default:
      return WindowBase::OnMessage(message, wparam, lparam);
  }
}

void ReplaySimulator::Apply() {
  m_running = m_dialog.RequestedRun() == RunRequest::Run;
  DWORD granularity = 0;
  // Run has checked the edit; a value outside the range (a stray apply)
  // keeps the granularity the replay has.
  if (m_dialog.ReadGranularity(granularity) && granularity >= kMinGranularity && granularity <= kMaxGranularity) {
    m_granularity = granularity;
  }
  const LRESULT position = m_dialog.SendItemMessage(kSimPositionSlider, TBM_GETPOS, 0, 0);
  // Keeps the position within the log: with 100 records, -1 becomes 0 and 250 becomes 100, which
  // leaves nothing to replay.
  m_current_packet = position < 0 ? 0 : std::min<DWORD>(static_cast<DWORD>(position), m_total_packets);
  // The rest of an interrupted tick is dropped, as it was counted from the old position. A
  // continuation still pending then finds a share of 0 and does nothing.
  m_tick_share = 0;
  if (m_running) {
    StartTimer(kReplayTimer, kTickMs);
  } else {
    StopTimer(kReplayTimer);
  }
}

void ReplaySimulator::OnTick() {
  if (!m_running || m_current_packet >= m_total_packets) return;
  // Set, not added to: what a full queue held back does not pile up into a growing burst. No
  // record is skipped, since m_current_packet advances only with packets handed over.
  m_tick_share = m_granularity;
  RunSlice();
}

void ReplaySimulator::RunSlice() {
  if (!m_host || m_tick_share == 0 || m_current_packet >= m_total_packets) return;
  // Room for the worst case of one packet: with 15 messages queued, 15 + 48 = 63 still fits; with
  // 16 it would be 64 and the replay waits.
  const auto has_room = [this] { return m_host->QueuedCount() + kMostMessagesPerPacket <= kQueueCapacity; };
  if (!has_room()) return;  // nobody emptied the queue: wait for the next tick

  DWORD records = 0;
  try {
    records = m_packet_log.ReadBatch(m_current_packet, m_tick_share, m_batch);
  } catch (DWORD error) {
    OnFileError(error);
    return;
  }
  if (records == 0) {
    // The file ended before its counted records: nothing more to replay.
    m_current_packet = m_total_packets;
    m_tick_share = 0;
    ShowState();
    return;
  }

  DWORD done = 0;
  // The room is checked again before each packet, as each can add messages. Records read but not
  // reached are read again by the next slice from m_current_packet.
  while (done < records && has_room()) {
    PacketBytes packet = m_batch[done];
    ++done;
    // The counters move before the packet is processed, so one that throws counts as done and is
    // not tried again.
    ++m_current_packet;
    --m_tick_share;
    try {
      m_host->ProcessPacket(packet.data());
    } catch (DWORD code) {
      OnStackError(code);
    }
  }

  // If a share of 30 stops after 10 packets, 20 remain and one continuation is posted. The flag
  // keeps a second from being queued; if posting fails it stays false and the next tick carries
  // on.
  if (m_tick_share > 0 && m_current_packet < m_total_packets && m_running && !m_continue_posted) {
    // Stopped for the queue: the client's notes, posted before this, empty it first.
    m_continue_posted = Post(kSimMsgContinue, 0, 0) != FALSE;
  }
  ShowState();
}

void ReplaySimulator::OnStackError(DWORD code) {
  // The message box below runs its own message loop, and a live timer would start new ticks inside
  // the slice that is still on the stack.
  StopTimer(kReplayTimer);
  m_host->PostStackReset(code);
  char text[64];
  // The cast makes the code signed, so 0xFFFFFFFF is shown as -1.
  std::snprintf(text, sizeof(text), "Runtime error %i in Zazuvadez", static_cast<int>(code));
  MessageBoxA(nullptr, text, "Error", MB_OK | MB_SETFOREGROUND);
  m_host->EndSession();
  m_host->StartSession();
  // Tested after the box because its message loop can have run Apply and stopped the replay.
  if (m_running) StartTimer(kReplayTimer, kTickMs);
}

// Everything is put into the stopped state before the box appears, since its message loop keeps
// the dialog usable. The slider is left at the current record, from where Run tries again.
void ReplaySimulator::OnFileError(DWORD code) {
  StopTimer(kReplayTimer);
  m_running = false;
  m_tick_share = 0;
  m_dialog.ShowStopped();
  ShowState();
  char text[64];
  std::snprintf(text, sizeof(text), "Could not read Packet Log (error %lu)", static_cast<unsigned long>(code));
  MessageBoxA(nullptr, text, "Simulation Error", MB_OK | MB_SETFOREGROUND);
}

void ReplaySimulator::ShowState() {
  if (!m_dialog.Handle()) return;
  SetDlgItemInt(m_dialog.Handle(), kSimCurrentPacket, m_current_packet, FALSE);
  SetDlgItemInt(m_dialog.Handle(), kSimTotalPackets, m_total_packets, FALSE);
  // The range is set before the position, because a trackbar clamps positions to its range: at a
  // maximum of 100, position 300 of 500 would end up at 100, and Apply would read that back.
  m_dialog.SendItemMessage(kSimPositionSlider, TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(m_total_packets));
  m_dialog.SendItemMessage(kSimPositionSlider, TBM_SETPOS, TRUE, static_cast<LPARAM>(m_current_packet));
}

}  // namespace recvdev

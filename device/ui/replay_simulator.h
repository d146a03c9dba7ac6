// ReplaySimulator: the receiver device that replays a packet log on the context's thread, paced by a window timer.
#pragma once

#include "delivery/packet_log_reader.h"
#include "core/receiver_device.h"
#include "ui/simulator_dialog.h"
#include "ui/window_base.h"

#include <winplat/types.h>

#include <memory>
#include <vector>

namespace recvdev {

class ContextServices;
class DiskFile;

// What the replay needs from its owner. The device context is the usual
// host; tests give their own. All calls come on the context's thread.
class ReplayHost {
 public:
  virtual ~ReplayHost() = default;
  // The packet log to replay (the "PacketLogPath" setting); null or empty
  // names no file.
  virtual const char* PacketLogPath() = 0;
  // The message manager's session calls; ProcessPacket throws the DWORD
  // 0xFFFFFFFF on an unrecoverable stack error.
  virtual DWORD StartSession() = 0;
  virtual DWORD EndSession() = 0;
  virtual DWORD ProcessPacket(BYTE packet[4]) = 0;
  // Finished messages waiting for the client.
  virtual DWORD QueuedCount() = 0;
  // StatusMsgStackReset with `code` as lParam to the status window.
  virtual void PostStackReset(DWORD code) = 0;

 protected:
  ReplayHost() = default;
  ReplayHost(const ReplayHost&) = default;
  ReplayHost& operator=(const ReplayHost&) = default;
};

// Start opens the window, the Simulator Control dialog and the log and
// starts a stack session; Run and Stop in the dialog start and stop timer 1
// (50 ms), and every tick hands the next `granularity` records to the
// message manager, each record's bytes reversed back into the packet.
//
// Failures inside a tick never leave the window procedure:
// - A stack error (the DWORD thrown by ProcessPacket) stops timer 1, posts
//   StatusMsgStackReset with the thrown code to the status window, shows
//   "Runtime error %i in Zazuvadez" (caption "Error") with the code as a
//   signed number, ends the stack session and starts a new one, sets timer
//   1 again and goes on with the packet after the failing one.
// - A file error while reading the log (the DWORD DiskFile throws) stops
//   the replay where it stands: timer 1 killed, the dialog back in its
//   stopped state (Run enabled), and the box "Could not read Packet Log
//   (error %lu)" with caption "Simulation Error". Run tries again from the
//   slider's position.
//
// The client takes finished messages from the message manager's queue
// (63 at most) on this same thread, so nothing is taken while a tick runs.
// A tick therefore hands over packets only while the queue has room for
// everything one packet can finish; when it has not, the tick stops early
// and posts itself a continuation, which the client's message loop runs
// after the notes that empty the queue. So every message is delivered at
// any granularity, and the pace stays granularity x 20 packets a second.
// If the queue is not emptied at all, the rest waits for the next tick.
//
// Threads: everything on the thread that created the context (the window,
// the timer, the dialog, the stack session).
class ReplaySimulator : public ReceiverDevice, public WindowBase {
 public:
  static constexpr UINT_PTR kReplayTimer = 1;
  static constexpr UINT kTickMs = 50;
  // Posted by a tick to itself when it stopped early for a full queue.
  static constexpr UINT kSimMsgContinue = SimMsgApply + 1;
  // Messages one packet can finish at most: one for each of the stack's 48
  // build nodes. Its 34 slots are no bound: at a frame's end, expiring
  // temporary assignments each take a slot that the message before freed.
  static constexpr DWORD kMostMessagesPerPacket = 48;
  static constexpr DWORD kQueueCapacity = 63;

  // `file` is the file object the log is read through (tests give one that
  // fails); null reads through a plain DiskFile.
  explicit ReplaySimulator(std::unique_ptr<DiskFile> file = nullptr);
  ~ReplaySimulator() override;

  void Attach(ContextServices& context) override;
  // Attaches to another owner (tests). The host must outlive the device.
  void AttachHost(ReplayHost& host);

  // 0, or 13 after destroying what it made (no window, no dialog, or no log:
  // the last with the "Could not open Packet Log" box).
  DWORD Start() override;
  DWORD Stop() override;
  DWORD SendWords(const DWORD* words, DWORD byte_count) override;
  DWORD Escape() override;
  DWORD ShowControls(int show_command) override;

  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // State, for the dialog's owner and tests.
  bool Running() const { return m_running; }
  DWORD TotalPackets() const { return m_total_packets; }
  DWORD CurrentPacket() const { return m_current_packet; }
  DWORD Granularity() const { return m_granularity; }
  SimulatorDialog& Dialog() { return m_dialog; }

 private:
  void Apply();
  void OnTick();
  // Replays records of the current tick's share while the queue has room.
  void RunSlice();
  void OnStackError(DWORD code);
  void OnFileError(DWORD code);
  void ShowState();
  void Teardown();

  class ContextHost;
  std::unique_ptr<ReplayHost> m_context_host;
  ReplayHost* m_host = nullptr;
  SimulatorDialog m_dialog;
  PacketLogReader m_packet_log;
  std::vector<PacketBytes> m_batch;
  bool m_started = false;
  bool m_running = false;
  bool m_continue_posted = false;
  DWORD m_total_packets = 0;
  DWORD m_current_packet = 0;
  DWORD m_granularity = 1;
  // Records still to replay in the current tick.
  DWORD m_tick_share = 0;
};

}  // namespace recvdev

// StatusWindow: the hidden window with the tray icon, the status flags and the two status dialogs.
#pragma once

#include "core/context_component.h"
#include "core/status_codes.h"
#include "core/status_sink.h"
#include "delivery/statistics_snapshot.h"
#include "ui/window_base.h"

#include <winplat/shell.h>
#include <winplat/types.h>

#include <memory>

namespace recvdev {

class ContextServices;
class AdvancedStatsDialog;
class ReceiverPanel;
class ReceiverStatusDialog;

// Other parts reach it only by posting: PostEvent (status events) and
// WindowBase::Post (the StatusMsg* messages), from any thread. Everything
// else runs on the context's thread.
class StatusWindow : public ContextComponent, public StatusSink, public WindowBase {
 public:
  StatusWindow();
  ~StatusWindow() override;

  void Attach(ContextServices& context) override;
  // Where the counters come from; set before Start.
  void SetStatistics(StatisticsSource& statistics) { m_statistics = &statistics; }
  // 0, or 13 after destroying what it made.
  virtual DWORD Start();
  virtual DWORD Stop();

  // Posts StatusMsgEvent with `event` as lParam. Any thread.
  BOOL PostEvent(DWORD event) override;
  BOOL Post(UINT message, WPARAM wparam, LPARAM lparam) override { return WindowBase::Post(message, wparam, lparam); }

  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

  // The tray icon and tooltip string for a set of status flags: the first
  // problem (cable, hardware, carrier), then not activated, then activity.
  struct TrayChoice {
    WORD icon;
    UINT tooltip;
  };
  static TrayChoice ChooseTrayIcon(DWORD status_flags);

  // State, for the dialogs and tests.
  DWORD StatusFlags() const { return m_status_flags; }
  DWORD StackResets() const { return m_stack_resets; }
  HICON CurrentTrayIcon() const { return m_tray.hIcon; }
  ReceiverStatusDialog& StatusDialog() { return *m_status_dialog; }
  AdvancedStatsDialog& AdvancedDialog() { return *m_advanced_dialog; }
  ReceiverPanel& Panel() { return *m_panel; }

 private:
  void ApplyEvent(DWORD event);
  void RefreshLampsAndIcon();
  // Shell_NotifyIconA's result; icon 0 removes the icon when one is up.
  BOOL SetTrayIcon(WORD icon_id, UINT tooltip_id);
  void OnTray(WPARAM icon_id, LPARAM mouse_message);
  void OnTimer();
  void ResetStatistics();
  void TakePacketSnapshot(PacketCounters& counters);
  void RefreshSignalDisplay();
  void ShowReceiverStatus();
  // Publishes the receiver document while the desktop shows documents; its
  // one-second timer runs only then.
  void PublishPanel();

  ContextServices* m_context = nullptr;
  StatisticsSource* m_statistics = nullptr;
  std::unique_ptr<AdvancedStatsDialog> m_advanced_dialog;
  std::unique_ptr<ReceiverStatusDialog> m_status_dialog;
  std::shared_ptr<ReceiverPanel> m_panel;
  bool m_panel_timer = false;
  bool m_log_tapped = false;
  PhaseCounters m_phase_snapshot;
  NOTIFYICONDATAA m_tray{};
  bool m_icon_shown = false;
  DWORD m_status_flags = 0;
  DWORD m_pending_refresh = 0;
  DWORD m_stack_resets = 0;
  DWORD m_activation_status = 0;
  DWORD m_signal_quality = 0;
  DWORD m_signal_samples = 0;
};

}  // namespace recvdev

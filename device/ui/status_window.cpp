// StatusWindow: status flags, the tray icon and its menu, the 5-second refresh, and the messages that feed the two status dialogs.
#include "ui/status_window.h"

#include "config/config_source.h"
#include "config/debug_log.h"
#include "core/context_services.h"
#include "core/receiver_device.h"
#include "ui/advanced_stats_dialog.h"
#include "ui/receiver_panel.h"
#include "ui/receiver_status_dialog.h"
#include "core/resource_module.h"

#include <winplat/gdi.h>
#include <winplat/host.h>
#include <winplat/menu.h>
#include <winplat/msg.h>
#include <winplat/resource.h>
#include <winplat/time.h>
#include <winplat/window.h>

#include <cstdio>

namespace recvdev {

namespace {

// Keeps a set of status flags and shows them as a tray icon and in two dialogs. Work arrives as
// window messages: a status event changes the flags, and a real change redraws the lamps and the
// icon. Notices of changed counters only leave a mark, which the next timer tick turns into a
// snapshot and a redraw. Start makes the window before all else, because the posts, the tray icon
// and the timer need its handle, and Stop removes the icon while that handle is still valid.
constexpr UINT kTrayIconId = 101;
constexpr WORD kIconNormal = 101;
constexpr WORD kIconActivity = 102;
constexpr WORD kIconProblem = 103;
constexpr WORD kIconNotActivated = 129;
constexpr UINT kTipOk = 101;
constexpr UINT kTipCable = 102;
constexpr UINT kTipHardware = 103;
constexpr UINT kTipCarrier = 104;
constexpr UINT kTipNotActivated = 118;

constexpr WORD kAdvancedTemplate = 110;
constexpr WORD kStatusTemplate = 111;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 5000;
constexpr UINT_PTR kPanelTimer = 2;
constexpr UINT kPanelMs = 1000;
// Bits of m_pending_refresh. However many notices arrive between two ticks, each kind costs one
// snapshot.
constexpr DWORD kPendingPhase = 0x1;
constexpr DWORD kPendingPacket = 0x2;
constexpr DWORD kStartFailed = 13;

}  // namespace

StatusWindow::StatusWindow()
    : m_advanced_dialog(std::make_unique<AdvancedStatsDialog>()),
      m_status_dialog(std::make_unique<ReceiverStatusDialog>()),
      m_panel(std::make_shared<ReceiverPanel>()) {
  m_tray.cbSize = NOTIFYICONDATAA_V1_SIZE;
  m_tray.uID = kTrayIconId;
}

StatusWindow::~StatusWindow() {
  // A window still up here was never stopped: take the icon and dialogs down
  // while this class can still see its messages. The context's log may be
  // gone already; the line tap, which holds the panel weakly, stays on it.
  m_log_tapped = false;
  if (Handle()) Stop();
}

void StatusWindow::Attach(ContextServices& context) { m_context = &context; }

DWORD StatusWindow::Start() {
  if (!Create()) return kStartFailed;
  m_icon_shown = false;
  m_tray.hWnd = Handle();
  m_tray.uCallbackMessage = StatusMsgTray;
  Post(StatusMsgAddIcon, 0, 0);
  Post(StatusMsgActivation, 0, 0);
  Post(StatusMsgResetStats, 0, 0);

  if (!m_advanced_dialog->Create(kAdvancedTemplate, this)) {
    Close();
    return kStartFailed;
  }
  m_advanced_dialog->Show(SW_HIDE);

  const ConfigSource* config = m_context ? m_context->Config() : nullptr;
  if (!m_status_dialog->Create(kStatusTemplate, this, config)) {
    m_advanced_dialog->Close();
    Close();
    return kStartFailed;
  }
  m_status_dialog->SetItemText(receiver_status::kDriverDesc, config && config->DriverDesc() ? config->DriverDesc() : "");
  m_status_dialog->Show(SW_HIDE);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%lu", static_cast<unsigned long>(m_context ? m_context->SerialNumber() : 0));
  m_status_dialog->SetItemText(receiver_status::kSerialNumber, serial);

  StartTimer(kRefreshTimer, kRefreshMs);
  if (m_context) {
    m_context->Log().SetLineTap([panel = std::weak_ptr<ReceiverPanel>(m_panel)](const char* line) {
      if (const std::shared_ptr<ReceiverPanel> alive = panel.lock()) alive->RecordLogLine(line);
    });
    m_log_tapped = true;
  }
  PublishPanel();
  return 0;
}

DWORD StatusWindow::Stop() {
  // An icon that a status change put up counts as shown too, even when the
  // start-up request failed or has not been handled yet.
  if (m_icon_shown || m_tray.hIcon) {
    SetTrayIcon(0, 0);
    m_icon_shown = false;
  }
  StopTimer(kRefreshTimer);
  StopTimer(kPanelTimer);
  m_panel_timer = false;
  if (m_log_tapped && m_context) m_context->Log().SetLineTap(nullptr);
  m_log_tapped = false;
  m_status_dialog->Destroy();
  m_advanced_dialog->Destroy();
  Close();
  return 0;
}

BOOL StatusWindow::PostEvent(DWORD event) { return Post(StatusMsgEvent, 0, static_cast<LPARAM>(event)); }

// The first match wins. Flags 0x22 (silent hardware and activity) give icon 103 with tooltip 103,
// because hardware is tested before activity. A weak signal has no test here, so 0x10 alone gives
// the normal icon.
StatusWindow::TrayChoice StatusWindow::ChooseTrayIcon(DWORD status_flags) {
  if (status_flags & StatusFlagCableDisconnected) return {kIconProblem, kTipCable};
  if (status_flags & StatusFlagHardwareSilent) return {kIconProblem, kTipHardware};
  if (status_flags & StatusFlagNoCarrier) return {kIconProblem, kTipCarrier};
  if (status_flags & StatusFlagNotActivated) return {kIconNotActivated, kTipNotActivated};
  if (status_flags & StatusFlagActivity) return {kIconActivity, kTipOk};
  return {kIconNormal, kTipOk};
}

void StatusWindow::ApplyEvent(DWORD event) {
  // Changes are made on a copy, so that an event repeating the known state, such as 0x801 while
  // bit 0x01 is set, or an unknown event, returns below without redrawing.
  DWORD flags = m_status_flags;
  switch (event) {
    case StatusCableConnected: flags &= ~StatusFlagCableDisconnected; break;
    case StatusCableDisconnected: flags |= StatusFlagCableDisconnected; break;
    case StatusHardwareResponding: flags &= ~StatusFlagHardwareSilent; break;
    case StatusHardwareSilent: flags |= StatusFlagHardwareSilent; break;
    case StatusCarrierDetected: flags &= ~StatusFlagNoCarrier; break;
    case StatusCarrierLost: flags |= StatusFlagNoCarrier; break;
    case StatusSignalNormal: flags &= ~StatusFlagWeakSignal; break;
    case StatusSignalWeak: flags |= StatusFlagWeakSignal; break;
    case StatusActivityOn: flags |= StatusFlagActivity; break;
    case StatusActivityOff: flags &= ~StatusFlagActivity; break;
    default: break;
  }
  if (flags == m_status_flags) return;
  m_status_flags = flags;
  RefreshLampsAndIcon();
}

void StatusWindow::RefreshLampsAndIcon() {
  m_status_dialog->ShowLampsFromFlags(m_status_flags);
  const TrayChoice choice = ChooseTrayIcon(m_status_flags);
  m_status_dialog->SetReceiverIcon(choice.icon);
  SetTrayIcon(choice.icon, choice.tooltip);
  m_panel->RecordLinkChange(m_tray.szTip);
  if (m_panel_timer) PublishPanel();
}

// Compares the icon wanted with the one held in m_tray.hIcon: wanted and none held adds, wanted
// and one held modifies, not wanted but held deletes, and neither returns TRUE without calling the
// shell. An icon that cannot be loaded counts as not wanted.
BOOL StatusWindow::SetTrayIcon(WORD icon_id, UINT tooltip_id) {
  HICON icon = nullptr;
  HINSTANCE module = ResourceModule();
  if (icon_id != 0 && module) {
    icon = LoadIconA(module, MAKEINTRESOURCEA(icon_id));
    // Emptied first, so that the text of an earlier call cannot pass for the new one. With an
    // empty text NIF_TIP is left out below.
    m_tray.szTip[0] = '\0';
    LoadStringA(module, tooltip_id, m_tray.szTip, sizeof m_tray.szTip);
  }
  UINT flags = 0;
  DWORD message = NIM_ADD;
  if (icon) {
    message = m_tray.hIcon ? NIM_MODIFY : NIM_ADD;
    m_tray.hIcon = icon;
    flags |= NIF_ICON;
  } else {
    if (!m_tray.hIcon) return TRUE;
    message = NIM_DELETE;
  }
  if (m_tray.szTip[0] != '\0') flags |= NIF_TIP;
  if (m_tray.uCallbackMessage != 0 && m_tray.hWnd) flags |= NIF_MESSAGE;
  m_tray.uFlags = flags;
  const BOOL result = Shell_NotifyIconA(message, &m_tray);
  // Forget the icon after a delete or a failure, so the next change adds it again.
  if (message == NIM_DELETE || !result) m_tray.hIcon = nullptr;
  return result;
}

void StatusWindow::OnTray(WPARAM icon_id, LPARAM mouse_message) {
  if (icon_id != kTrayIconId) return;
  if (mouse_message != WM_RBUTTONUP && mouse_message != WM_LBUTTONDBLCLK) return;
  HINSTANCE module = ResourceModule();
  if (!module) return;
  // The menu's id is the icon's.
  HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(static_cast<WORD>(icon_id)));
  if (!menu) return;
  // TrackPopupMenu needs a popup, so the first submenu of the loaded menu is used. It belongs to
  // that menu and goes with it in DestroyMenu.
  HMENU popup = GetSubMenu(menu, 0);
  if (popup) {
    if (mouse_message == WM_RBUTTONUP) {
      SetMenuDefaultItem(popup, 0, TRUE);
      POINT cursor{};
      GetCursorPos(&cursor);
      // Without this the popup would stay open when the user clicks elsewhere.
      SetForegroundWindow(Handle());
      TrackPopupMenu(popup, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, Handle(), nullptr);
    } else {
      SetForegroundWindow(Handle());
      // Takes the same WM_COMMAND route as a choice from the popup, and has been handled by the
      // time the call returns.
      SendMessageA(Handle(), WM_COMMAND, kCommandReceiverStatus, 0);
    }
  }
  DestroyMenu(menu);
}

void StatusWindow::ShowReceiverStatus() {
  m_status_dialog->Show(SW_RESTORE);
  m_status_dialog->BringToTop();
  if (ReceiverDevice* device = m_context ? m_context->Device() : nullptr) device->ShowControls(SW_SHOWNORMAL);
}

void StatusWindow::TakePacketSnapshot(PacketCounters& counters) {
  if (m_statistics) m_statistics->TakePacketSnapshot(counters);
  m_signal_quality = counters.values[kPacketQuality];
  m_signal_samples = counters.values[kPacketSamples];
  m_panel->RecordPackets(GetTickCount(), counters);
}

void StatusWindow::OnTimer() {
  if (m_pending_refresh & kPendingPacket) {
    m_pending_refresh &= ~kPendingPacket;
    PacketCounters packets;
    TakePacketSnapshot(packets);
    RefreshSignalDisplay();
    m_advanced_dialog->ShowPacketCounters(packets);
  }
  if (m_pending_refresh & kPendingPhase) {
    m_pending_refresh &= ~kPendingPhase;
    if (m_statistics) m_statistics->TakePhaseSnapshot(m_phase_snapshot);
    m_panel->RecordPhase(GetTickCount(), m_phase_snapshot);
    m_advanced_dialog->ShowPhaseCounters(m_phase_snapshot);
  }
  // A desktop that has begun to show documents is noticed here, on a tick
  // that runs anyway.
  if (!m_panel_timer) PublishPanel();
}

void StatusWindow::PublishPanel() {
  if (!winplat::HostShowsDocuments()) {
    if (m_panel_timer) StopTimer(kPanelTimer);
    m_panel_timer = false;
    return;
  }
  if (!m_panel_timer) m_panel_timer = StartTimer(kPanelTimer, kPanelMs) != 0;
  const DWORD now = GetTickCount();
  if (m_statistics) {
    PhaseCounters phase;
    PacketCounters packets;
    m_statistics->TakePhaseSnapshot(phase);
    m_statistics->TakePacketSnapshot(packets);
    m_panel->RecordPhase(now, phase);
    m_panel->RecordPackets(now, packets);
  }
  ReceiverPanel::LinkView link;
  link.state = m_tray.szTip;
  link.flags = m_status_flags;
  link.stack_resets = m_stack_resets;
  const auto text = [this](int id) {
    char buffer[64] = "";
    GetDlgItemTextA(m_status_dialog->Handle(), id, buffer, sizeof buffer);
    return std::string(buffer);
  };
  link.cable = text(receiver_status::kCableText);
  link.hardware = text(receiver_status::kHardwareText);
  link.network = text(receiver_status::kNetworkText);
  link.signal = text(receiver_status::kSignalText);
  link.strength = text(receiver_status::kSignalStrength);
  link.samples = text(receiver_status::kSampleCount);
  link.network_time = "unknown";
  if (const std::optional<NetworkDateTime> t = m_statistics ? m_statistics->NetworkTime() : std::nullopt) {
    link.network_time = NetworkTimeText(*t);
  }
  winplat::PublishHostDocument("receiver", m_panel->Document(now, link));
}

void StatusWindow::ResetStatistics() {
  if (m_statistics) m_statistics->ResetPhaseCounters();
  m_phase_snapshot = PhaseCounters{};
  m_advanced_dialog->ShowPhaseCounters(m_phase_snapshot);
  m_stack_resets = 0;
  m_advanced_dialog->ShowResetCode(0);
  m_advanced_dialog->ShowResetCount(0);
  if (m_statistics) m_statistics->ResetPacketCounters();
  PacketCounters packets;
  TakePacketSnapshot(packets);
  m_advanced_dialog->ShowPacketCounters(packets);
  RefreshSignalDisplay();
}

// Works from the kept quality, sample count and activation status. An activation status of 0,
// which is also its starting value, means not activated; that flag is set here and not by a status
// event.
void StatusWindow::RefreshSignalDisplay() {
  m_status_dialog->ShowSampleCount(m_signal_samples);
  DWORD flags = m_status_flags;
  if (m_activation_status == 0) {
    m_status_dialog->ShowNotActivated();
    flags |= StatusFlagNotActivated;
  } else {
    flags &= ~StatusFlagNotActivated;
  }
  if (flags != m_status_flags) {
    m_status_flags = flags;
    RefreshLampsAndIcon();
  }
  // Stops here so that no quality verdict is shown over the "not activated" display.
  if (flags & StatusFlagNotActivated) return;
  switch (m_status_dialog->ShowSignalQuality(m_signal_quality, m_signal_samples)) {
    case SignalVerdict::Normal: ApplyEvent(StatusSignalNormal); break;
    case SignalVerdict::Weak: ApplyEvent(StatusSignalWeak); break;
    // No verdict yet, so the weak signal flag stays as it was.
    case SignalVerdict::Analyzing: break;
  }
}

LRESULT StatusWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case StatusMsgEvent:
      ApplyEvent(static_cast<DWORD>(lparam));
      return 0;
    case StatusMsgTray:
      OnTray(wparam, lparam);
      return 0;
    case StatusMsgStackReset:
      ++m_stack_resets;
      m_advanced_dialog->ShowResetCode(static_cast<LONG>(lparam));
      m_advanced_dialog->ShowResetCount(m_stack_resets);
      return 0;
    case StatusMsgResetStats:
      ResetStatistics();
      return 0;
    case StatusMsgPhaseChanged:
      m_pending_refresh |= kPendingPhase;
      return 0;
    case StatusMsgRetest: {
      if (m_statistics) m_statistics->ResetSignalMeasurement();
      PacketCounters packets;
      TakePacketSnapshot(packets);
      RefreshSignalDisplay();
      return 0;
    }
    case StatusMsgPacketChanged:
      m_pending_refresh |= kPendingPacket;
      return 0;
    case StatusMsgActivation:
      if (m_statistics) m_activation_status = m_statistics->ActivationStatus();
      m_advanced_dialog->ShowActivationStatus(m_activation_status);
      RefreshSignalDisplay();
      return 0;
    case StatusMsgShowAdvanced:
      m_advanced_dialog->Show(SW_RESTORE);
      m_advanced_dialog->BringToTop();
      return 0;
    case StatusMsgAddIcon:
      SetTrayIcon(kIconNormal, kTipOk);
      m_icon_shown = true;
      return 0;
    case StatusMsgResetDevice:
      if (ReceiverDevice* device = m_context ? m_context->Device() : nullptr) device->ResetReceiver();
      return 0;
    case WM_TIMER:
      if (wparam == kRefreshTimer) OnTimer();
      if (wparam == kPanelTimer) PublishPanel();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kCommandReceiverStatus) ShowReceiverStatus();
      return 0;
    default:
      return WindowBase::OnMessage(message, wparam, lparam);
  }
}

}  // namespace recvdev

// The status window on a device context: start and stop, the tray icon and tooltip choice, tray clicks, the 5-second refresh and the statistics messages.
#include "interface/device_context.h"
#include "foreign_module.h"
#include "status_ui_test_support.h"
#include "ui/advanced_stats_dialog.h"
#include "ui/receiver_status_dialog.h"
#include "core/status_codes.h"
#include "ui/status_window.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/clock.h>
#include <winplat/menu.h>
#include <winplat/shell.h>
#include <winplat/time.h>
#include <winplat/window.h>

#include <optional>

using namespace recvdev;

namespace {

using status_ui_test::DeviceModule;
using status_ui_test::ItemText;
using status_ui_test::Pump;

// LoadIconA gives the shared handle of an icon resource, so loading the same id again yields a
// handle that can be compared with the one in a recorded tray call.
HICON Icon(WORD id) { return LoadIconA(DeviceModule(), MAKEINTRESOURCEA(id)); }

// Counts the top-level windows of this thread, hidden ones too, to see whether stopping or a
// failed start left one behind.
std::size_t TopLevelCount() { return winplat::TopLevelWindows(GetCurrentThreadId()).size(); }

// Also notes the popup's default item while the menu is up.
class MenuHost : public winplat::RecordingHost {
 public:
  // Asks by position, so 0 means the first item. It has to ask now, because the status window
  // destroys the menu once tracking has ended.
  UINT TrackPopupMenu(const winplat::PopupMenuRequest& request) override {
    default_item = GetMenuDefaultItem(request.menu, TRUE, 0);
    return RecordingHost::TrackPopupMenu(request);
  }
  // The value GetMenuDefaultItem returns when there is no default item, so a menu without one and
  // a menu that never came up both differ from 0.
  UINT default_item = 0xFFFFFFFF;
};

// Pumps the thread's messages until `ms` milliseconds have passed on its clock.
void RunFor(DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    Pump();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010
    // gives 0x20, or 32 ms.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) break;
    // Waits for no handle, only for new messages or the rest of the time, so a timer message is
    // handled when it comes and not at the end.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
  }
  // Handles what came due between the last pump and the reading of the clock.
  Pump();
}

enum class Service { Activated, NotActivated };

class StatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(DeviceModule(), nullptr);
    SetResourceModule(DeviceModule());
  }
  void TearDown() override {
    // The context goes first, so its windows are taken down while the resource module and the
    // recording host are still in place.
    m_context.reset();
    SetResourceModule(nullptr);
  }

  void Start(Service service = Service::Activated) {
    m_context = std::make_unique<DeviceContext>();
    // A source is what makes the service activated. Adding it before Start() lets the window begin
    // with no flag set and without a second tray call.
    if (service == Service::Activated) {
      const tagWIRELESS_SOURCE source{20, 0, 0x1234, 0, 0};
      ASSERT_EQ(m_context->Messages().AddSource(&source), 0);
    }
    ASSERT_EQ(Status().Start(), 0u);
    Pump();
  }
  StatusWindow& Status() { return m_context->Status(); }
  ReceiverStatusDialog& StatusDialog() { return Status().StatusDialog(); }
  AdvancedStatsDialog& Advanced() { return Status().AdvancedDialog(); }
  std::string StatusText(int id) { return ItemText(StatusDialog().Handle(), id); }
  std::string AdvancedText(int id) { return ItemText(Advanced().Handle(), id); }
  std::vector<winplat::TrayIconRequest> Tray() const { return m_host->TrayCalls(); }
  // Events are posted to the window, so each one is pumped through before the caller looks at the
  // result.
  void Event(DWORD event) {
    ASSERT_TRUE(Status().PostEvent(event));
    Pump();
  }

  // The host members stand before the context, so they are destroyed after it and can still take
  // the tray call of a context that is going down.
  std::shared_ptr<MenuHost> m_host = std::make_shared<MenuHost>();
  winplat::ScopedHost m_scoped_host{m_host};
  std::unique_ptr<DeviceContext> m_context;
};

TEST(TrayChoice, FirstMatchingRowDecides) {
  struct Case {
    DWORD flags;
    WORD icon;
    UINT tooltip;
  };
  // The rows give the order of precedence: cable, hardware, carrier, not activated, then activity.
  // The first three share icon 103 and differ only in the tooltip, 102, 103 or 104. A weak signal
  // changes neither, and 0x3F, with the six low bits set, still ends at the cable.
  const Case cases[] = {
      {0, 101, 101},
      {StatusFlagActivity, 102, 101},
      {StatusFlagWeakSignal, 101, 101},
      {StatusFlagWeakSignal | StatusFlagActivity, 102, 101},
      {StatusFlagNotActivated | StatusFlagActivity, 129, 118},
      {StatusFlagNoCarrier | StatusFlagNotActivated, 103, 104},
      {StatusFlagHardwareSilent | StatusFlagNoCarrier, 103, 103},
      {StatusFlagCableDisconnected | StatusFlagHardwareSilent | StatusFlagNoCarrier | StatusFlagNotActivated, 103, 102},
      {0x3F, 103, 102},
  };
  for (const Case& c : cases) {
    const auto choice = StatusWindow::ChooseTrayIcon(c.flags);
    EXPECT_EQ(choice.icon, c.icon) << c.flags;
    EXPECT_EQ(choice.tooltip, c.tooltip) << c.flags;
  }
}

TEST_F(StatusWindowTest, StartPutsUpTheIconAndFillsTheHiddenDialogs) {
  Start();
  ASSERT_NE(Status().Handle(), nullptr);
  const auto calls = Tray();
  // Exactly one call: starting with no flag set must not be followed by a change of the icon.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, NIM_ADD);
  EXPECT_EQ(calls[0].window, Status().Handle());
  EXPECT_EQ(calls[0].id, 101u);
  EXPECT_EQ(calls[0].flags, NIF_ICON | NIF_TIP | NIF_MESSAGE);
  // The message by which clicks on the icon come back to the window; the tests below post it by
  // hand as well.
  EXPECT_EQ(calls[0].callback_message, StatusMsgTray);
  EXPECT_EQ(calls[0].icon, Icon(101));
  EXPECT_EQ(calls[0].tip, "Receiver: OK");
  EXPECT_EQ(Status().CurrentTrayIcon(), Icon(101));

  EXPECT_FALSE(IsWindowVisible(StatusDialog().Handle()));
  EXPECT_FALSE(IsWindowVisible(Advanced().Handle()));
  EXPECT_EQ(StatusText(receiver_status::kSerialNumber), "0");
  EXPECT_EQ(StatusText(receiver_status::kSampleCount), "0");
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");
  // The dialog alone starts with no signal lamp. Start() shows the empty measurement, which is
  // Analyzing, and that sets the question mark.
  EXPECT_EQ(StatusDialog().LampBitmap(StatusLamp::Signal), receiver_status::kLampQuestion);
  EXPECT_EQ(AdvancedText(advanced_stats::kActivationStatus), "1");
  // The start-up reset shows every share as 0.00% and every phase as 0.00.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(AdvancedText(advanced_stats::kPacketShares + i), "0.00%");
    EXPECT_EQ(AdvancedText(advanced_stats::kPhasePercent + i), "0.00");
  }
  EXPECT_EQ(AdvancedText(advanced_stats::kResetCount), "0");
  EXPECT_EQ(Status().StatusFlags(), 0u);
}

TEST_F(StatusWindowTest, WithoutAServiceTheIconAsksAndTheSignalReadsQuestionMarks) {
  Start(Service::NotActivated);
  const auto calls = Tray();
  // The icon is first added and then modified once the window finds that no service is activated.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].message, NIM_MODIFY);
  EXPECT_EQ(calls[1].icon, Icon(129));
  EXPECT_EQ(calls[1].tip, "Receiver: Not Activated");
  EXPECT_EQ(Status().StatusFlags(), StatusFlagNotActivated);
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "?????");
  EXPECT_EQ(StatusText(receiver_status::kSignalText), "No service activated");
  EXPECT_EQ(StatusDialog().ReceiverIcon(), 129);

  // Activating a service afterwards clears the question.
  const tagWIRELESS_SOURCE source{20, 0, 0x1234, 0, 0};
  // Adding the source makes the window drop the flag by itself; nothing else is called here, only
  // the queue is pumped.
  ASSERT_EQ(m_context->Messages().AddSource(&source), 0);
  Pump();
  EXPECT_EQ(Status().StatusFlags(), 0u);
  EXPECT_EQ(Tray().back().icon, Icon(101));
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");
}

TEST_F(StatusWindowTest, EventsChooseTheIconAndTooltip) {
  struct Case {
    Service service;
    std::vector<DWORD> events;
    WORD icon;
    const char* tip;
  };
  // The events of a row add up on one window. In the second row the cable is connected again, but
  // the lost carrier is still set and takes over the tooltip. In the rows without a service, the
  // not-activated flag shows through again as soon as the carrier is back.
  const Case cases[] = {
      {Service::Activated, {StatusCableDisconnected, StatusCarrierLost}, 103, "Receiver: Cable Unplugged"},
      {Service::Activated, {StatusCableDisconnected, StatusCarrierLost, StatusCableConnected}, 103, "Receiver: No Carrier Signal"},
      {Service::Activated, {StatusHardwareSilent}, 103, "Receiver: No Response from Hardware"},
      {Service::Activated, {StatusHardwareSilent, StatusHardwareResponding}, 101, "Receiver: OK"},
      {Service::Activated, {StatusActivityOn}, 102, "Receiver: OK"},
      {Service::Activated, {StatusActivityOn, StatusActivityOff}, 101, "Receiver: OK"},
      {Service::Activated, {StatusSignalWeak}, 101, "Receiver: OK"},
      {Service::NotActivated, {StatusActivityOn}, 129, "Receiver: Not Activated"},
      {Service::NotActivated, {StatusCarrierLost}, 103, "Receiver: No Carrier Signal"},
      {Service::NotActivated, {StatusCarrierLost, StatusCarrierDetected}, 129, "Receiver: Not Activated"},
  };
  for (const Case& c : cases) {
    Start(c.service);
    for (DWORD event : c.events) Event(event);
    // The host records across all rows, so only the last call belongs for certain to the row being
    // tested.
    const auto calls = Tray();
    ASSERT_FALSE(calls.empty());
    // Holds for the weak-signal row as well: the flag changed, so the tray is updated although
    // icon and tooltip stay the same.
    EXPECT_EQ(calls.back().message, NIM_MODIFY) << c.tip;
    EXPECT_EQ(calls.back().icon, Icon(c.icon)) << c.tip;
    EXPECT_EQ(calls.back().tip, c.tip);
    EXPECT_EQ(StatusDialog().ReceiverIcon(), c.icon) << c.tip;
    // Ends this row's window before the next starts. Start() builds the new context before it
    // replaces the old one, so without this line two would exist at once.
    m_context.reset();
  }
}

TEST_F(StatusWindowTest, EventsThatChangeNoFlagLeaveTheIconAlone) {
  Start();
  Event(StatusCarrierLost);
  // The count after the one real change; none of the events below may add to it.
  const std::size_t after_change = Tray().size();
  EXPECT_EQ(StatusDialog().LampBitmap(StatusLamp::Network), receiver_status::kLampCross);
  // A flag already set is set again, flags already clear are cleared, and two values match no
  // event. None of them alters the flags, so none may touch the tray.
  for (DWORD event : {StatusCarrierLost, StatusCableConnected, StatusHardwareResponding, StatusActivityOff, StatusSignalNormal,
                      DWORD{0x808}, DWORD{0}}) {
    Event(event);
  }
  EXPECT_EQ(Tray().size(), after_change);
  EXPECT_EQ(Status().StatusFlags(), StatusFlagNoCarrier);
}

TEST_F(StatusWindowTest, RightClickTracksTheMenuAndItsItemOpensReceiverStatus) {
  m_host->SetCursorPos(POINT{300, 200});
  // The scripted answers for two menus in turn: 0 dismisses the first, the command is chosen in
  // the second.
  m_host->ChooseMenuItems({0, kCommandReceiverStatus});
  Start();
  // Compared after each menu, since the menu has to be freed whether it was dismissed or an item
  // was chosen.
  const std::size_t menus_before = winplat::LiveMenuCount();

  // Dismissed: the menu went up at the cursor, owned by the status window.
  ASSERT_TRUE(winplat::DeliverTrayEvent(Status().Handle(), 101, WM_RBUTTONUP));
  Pump();
  auto menus = m_host->MenuCalls();
  ASSERT_EQ(menus.size(), 1u);
  // TPM_RETURNCMD is not among the flags, so the choice reaches the owner as a WM_COMMAND and not
  // as a return value.
  EXPECT_EQ(menus[0].flags, TPM_LEFTBUTTON);
  EXPECT_EQ(menus[0].x, 300);
  EXPECT_EQ(menus[0].y, 200);
  EXPECT_EQ(menus[0].owner, Status().Handle());
  ASSERT_EQ(menus[0].items.size(), 1u);
  EXPECT_EQ(menus[0].items[0].id, kCommandReceiverStatus);
  EXPECT_EQ(menus[0].items[0].text, "&Receiver Status");
  EXPECT_EQ(m_host->default_item, 0u) << "the first item is the default";
  // A tray menu's owner has to be the foreground window, or Windows does not close the menu on a
  // click elsewhere.
  EXPECT_EQ(GetForegroundWindow(), Status().Handle());
  EXPECT_FALSE(IsWindowVisible(StatusDialog().Handle()));
  EXPECT_EQ(winplat::LiveMenuCount(), menus_before);

  // Chosen: the item's command opens the dialog.
  ASSERT_TRUE(winplat::DeliverTrayEvent(Status().Handle(), 101, WM_RBUTTONUP));
  Pump();
  EXPECT_EQ(m_host->MenuCalls().size(), 2u);
  EXPECT_TRUE(IsWindowVisible(StatusDialog().Handle()));
  EXPECT_EQ(winplat::LiveMenuCount(), menus_before);
}

TEST_F(StatusWindowTest, DoubleClickOpensReceiverStatusAndOtherClicksAreIgnored) {
  Start();
  // Other mouse messages, other icon ids and other commands do nothing.
  ASSERT_TRUE(winplat::DeliverTrayEvent(Status().Handle(), 101, WM_LBUTTONUP));
  // Posted by hand in the form of a tray callback, with the icon id in wparam and the mouse
  // message in lparam. The clicks are ones that would count for icon 101; only the id is
  // different.
  ASSERT_TRUE(Status().Post(StatusMsgTray, 102, WM_RBUTTONUP));
  ASSERT_TRUE(Status().Post(StatusMsgTray, 102, WM_LBUTTONDBLCLK));
  ASSERT_TRUE(Status().Post(WM_COMMAND, 40002, 0));
  Pump();
  EXPECT_TRUE(m_host->MenuCalls().empty());
  EXPECT_FALSE(IsWindowVisible(StatusDialog().Handle()));

  ASSERT_TRUE(winplat::DeliverTrayEvent(Status().Handle(), 101, WM_LBUTTONDBLCLK));
  Pump();
  EXPECT_TRUE(m_host->MenuCalls().empty());
  EXPECT_TRUE(IsWindowVisible(StatusDialog().Handle()));
}

TEST_F(StatusWindowTest, StopRemovesAnIconThatALaterChangePutUp) {
  // Only the first tray call fails, and that is the add made by Start(). The window still starts
  // and just has no icon yet.
  m_host->FailTrayCalls(1);
  Start();
  EXPECT_EQ(Status().CurrentTrayIcon(), nullptr) << "the start-up add failed";
  Event(StatusCableDisconnected);
  EXPECT_EQ(Status().CurrentTrayIcon(), Icon(103));
  ASSERT_EQ(Status().Stop(), 0u);
  const auto calls = Tray();
  // Failed calls are recorded too. As no icon was up, the cable event has to add one and not
  // modify it, and Stop() then removes what that second add put up.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, NIM_ADD);
  EXPECT_EQ(calls[1].message, NIM_ADD);
  EXPECT_EQ(calls[1].icon, Icon(103));
  EXPECT_EQ(calls[2].message, NIM_DELETE);
  EXPECT_EQ(Status().Handle(), nullptr);
  EXPECT_EQ(StatusDialog().Handle(), nullptr);
  EXPECT_EQ(Advanced().Handle(), nullptr);
  EXPECT_EQ(TopLevelCount(), 0u);
}

TEST_F(StatusWindowTest, StopWithoutAnIconUpMakesNoTrayCall) {
  // More failures than this test makes calls, so no add succeeds, not even the retry after the
  // lost carrier.
  m_host->FailTrayCalls(100);
  Start();
  Event(StatusCarrierLost);
  const std::size_t calls = Tray().size();
  ASSERT_EQ(Status().Stop(), 0u);
  // Stop() must go by whether an icon is really up, not by whether one was ever tried.
  EXPECT_EQ(Tray().size(), calls);
  m_host->FailTrayCalls(0);
}

TEST_F(StatusWindowTest, AFailedDialogLeavesNoWindowBehind) {
  // A module that holds neither template 110 nor 111.
  SetResourceModule(recvdev_test::ModuleWithoutResources());
  DeviceContext context;
  // The test uses a context of its own and expects the error code 13. The window that Start() had
  // begun with must be gone again, which the count of top-level windows confirms.
  EXPECT_EQ(context.Status().Start(), 13u);
  EXPECT_EQ(context.Status().Handle(), nullptr);
  EXPECT_EQ(TopLevelCount(), 0u);
  // Lets anything still queued run first, so that a late tray call would be seen.
  Pump();
  EXPECT_TRUE(Tray().empty());
}

TEST_F(StatusWindowTest, StackResetsCountUpAndResetStatsClearsThem) {
  Start();
  // The last code is -7 passed through a DWORD. In a 64-bit LPARAM it arrives as the positive
  // 4294967289, so the display has to cut it back to a signed 32-bit value to show -7.
  for (LPARAM code : {LPARAM{5}, LPARAM{6}, static_cast<LPARAM>(static_cast<DWORD>(-7))}) {
    ASSERT_TRUE(Status().Post(StatusMsgStackReset, 0, code));
  }
  Pump();
  EXPECT_EQ(Status().StackResets(), 3u);
  EXPECT_EQ(AdvancedText(advanced_stats::kResetCount), "3");
  // The count adds up over all three resets, while the code shown is that of the last one.
  EXPECT_EQ(AdvancedText(advanced_stats::kResetCode), "-7");

  // The strength already reads Analyzing here, so without this marker the check below would pass
  // even if nothing had been written.
  StatusDialog().SetItemText(receiver_status::kSignalStrength, "stale");
  SendMessageA(Advanced().Handle(), WM_COMMAND, advanced_stats::kResetStatsButton, 0);
  Pump();
  EXPECT_EQ(Status().StackResets(), 0u);
  EXPECT_EQ(AdvancedText(advanced_stats::kResetCount), "0");
  EXPECT_EQ(AdvancedText(advanced_stats::kResetCode), "0");
  EXPECT_EQ(AdvancedText(advanced_stats::kPacketCounts), "0");
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");
}

TEST_F(StatusWindowTest, RetestShowsAnalyzingAndCtrlDoubleClickRaisesTheStatistics) {
  Start();
  // A marker again, to prove that Retest really writes the text anew.
  StatusDialog().SetItemText(receiver_status::kSignalStrength, "stale");
  SendMessageA(StatusDialog().Handle(), WM_COMMAND, receiver_status::kRetestButton, 0);
  Pump();
  EXPECT_EQ(StatusText(receiver_status::kSignalStrength), "Analyzing");
  EXPECT_EQ(StatusText(receiver_status::kSignalText), "Collecting Packets\nPlease wait");

  // Twice: it opens again after being closed.
  for (int round = 0; round < 2; ++round) {
    RECT icon{};
    GetWindowRect(StatusDialog().Item(receiver_status::kReceiverIcon), &icon);
    // A point 4 pixels inside the icon's corner, still in screen coordinates. The mouse message
    // needs client coordinates, hence the conversion.
    POINT point{icon.left + 4, icon.top + 4};
    ScreenToClient(StatusDialog().Handle(), &point);
    SendMessageA(StatusDialog().Handle(), WM_LBUTTONDBLCLK, 0x0008,
                 static_cast<LPARAM>(MAKELONG(static_cast<WORD>(point.x), static_cast<WORD>(point.y))));
    Pump();
    EXPECT_TRUE(IsWindowVisible(Advanced().Handle())) << round;
    // Closing only hides the statistics, so the second round must show the same window again.
    SendMessageA(Advanced().Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(Advanced().Handle()));
  }
}

TEST(StatusWindowTimer, ABurstOfCounterMessagesGivesOneRefreshAtTheNextTick) {
  ASSERT_NE(DeviceModule(), nullptr);
  // There is no fixture here, so the test sets the resource module itself and clears it at the
  // end.
  SetResourceModule(DeviceModule());
  auto host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scoped(host);
  winplat::VirtualClock clock;
  // The context lives and dies inside Run(), so its refresh timer and RunFor() go by the same
  // virtual clock.
  clock.Run([&] {
    DeviceContext context;
    StatusWindow& status = context.Status();
    ASSERT_EQ(status.Start(), 0u);
    Pump();
    AdvancedStatsDialog& advanced = status.AdvancedDialog();
    ReceiverStatusDialog& dialog = status.StatusDialog();
    // Overwrites one text for each display that a refresh would rewrite. Marks that survive prove
    // that no refresh took place, which a value of 0 could not show.
    auto mark = [&] {
      advanced.SetItemText(advanced_stats::kPacketCounts, "mark");
      advanced.SetItemText(advanced_stats::kDataWords, "mark");
      dialog.SetItemText(receiver_status::kSampleCount, "mark");
    };
    auto marked = [&] {
      return std::vector<std::string>{ItemText(advanced.Handle(), advanced_stats::kPacketCounts),
                                      ItemText(advanced.Handle(), advanced_stats::kDataWords),
                                      ItemText(dialog.Handle(), receiver_status::kSampleCount)};
    };
    const std::vector<std::string> all_marked{"mark", "mark", "mark"};
    const std::vector<std::string> refreshed{"0", "0", "0"};

    mark();
    // The 200 messages only note that something is pending; the texts must wait for the timer.
    for (int i = 0; i < 100; ++i) {
      status.Post(StatusMsgPacketChanged, 0, 0);
      status.Post(StatusMsgPhaseChanged, 0, 0);
    }
    // Stops 10 ms short of the 5000 ms tick; the 20 ms below then go just past it, to 5010. Each
    // later run of 5000 ms therefore holds one tick, at 10000 and at 15000.
    RunFor(4990);
    EXPECT_EQ(marked(), all_marked) << "nothing before the first tick";
    RunFor(20);
    EXPECT_EQ(marked(), refreshed) << "both snapshots at the tick";

    // No counter message since: the next tick takes nothing.
    mark();
    RunFor(5000);
    EXPECT_EQ(marked(), all_marked);

    // Only the packet side pending: only its displays change.
    status.Post(StatusMsgPacketChanged, 0, 0);
    RunFor(5000);
    // The packet side feeds two dialogs, the packet counts in the statistics and the sample count
    // in Receiver Status. The data words belong to the phase side and keep their mark.
    EXPECT_EQ(marked(), (std::vector<std::string>{"0", "mark", "0"}));
    status.Stop();
  });
  SetResourceModule(nullptr);
}

}  // namespace

// The window framework: class registration by object count, binding rules, the procedures, dialogs, centring and the power window.
#include "ui/dialog_base.h"
#include "ui/power_window.h"
#include "core/resource_module.h"
#include "ui/window_base.h"
#include "window/window_record.h"

#include <winplat/base.h>
#include <winplat/host.h>
#include <winplat/module.h>
#include <winplat/sync.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

using namespace recvdev;

namespace {

// Template the dialog tests create from; they rely on it holding controls 1 and 1027.
constexpr WORD kFrameworkDialog = 300;

// Notes each message before the base handles it, so the vector keeps arrival order, including
// messages that come while Create or Close is still running.
class RecordingWindow : public WindowBase {
 public:
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    messages.push_back(message);
    return WindowBase::OnMessage(message, wparam, lparam);
  }
  // Counts calls so a test can tell that Close goes through this virtual method and does not
  // destroy the window directly.
  BOOL Destroy() override {
    ++destroy_calls;
    return WindowBase::Destroy();
  }
  // Must close here: the base destructor no longer reaches this class.
  ~RecordingWindow() override { Close(); }
  std::size_t Count(UINT message) const { return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message)); }
  std::vector<UINT> messages;
  int destroy_calls = 0;
};

// Dialog counterpart of RecordingWindow. The base's answer is returned unchanged, so recording
// does not alter which messages fall through to the dialog defaults.
class RecordingDialog : public DialogBase {
 public:
  BOOL OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    messages.push_back(message);
    return DialogBase::OnDialogMessage(message, wparam, lparam);
  }
  ~RecordingDialog() override { Close(); }
  std::size_t Count(UINT message) const { return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message)); }
  std::vector<UINT> messages;
};

// Looks the class up by name under the executable's own module, so the answer comes from the
// window system and not from the framework's own count.
bool ClassRegistered() {
  WNDCLASSA wc{};
  return GetClassInfoA(GetModuleHandleA(nullptr), kWindowClassName, &wc) != FALSE;
}

// Dispatches what is queued for the calling thread and returns once the queue is empty, without
// waiting. Only posted messages need it; SendMessageA delivers by itself.
void Pump() {
  MSG msg{};
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Counts the calling thread's top-level windows, hidden ones included, which exposes a window that
// a refused creation left behind.
std::size_t TopLevelCount() { return winplat::TopLevelWindows(GetCurrentThreadId()).size(); }

class WindowBaseTest : public ::testing::Test {
 protected:
  // Dialog templates are looked up in this module, so it must be set before any
  // CreateFromTemplate. TearDown clears it again so that no test depends on the one before.
  void SetUp() override { SetResourceModule(GetModuleHandleA(nullptr)); }
  void TearDown() override { SetResourceModule(nullptr); }
};

TEST_F(WindowBaseTest, LastObjectUnregistersTheClassAndANewOneRegistersItAgain) {
  // The count is shared by the whole process, so this also requires that earlier tests left no
  // window or dialog object alive.
  ASSERT_EQ(WindowBase::LiveCount(), 0u);
  EXPECT_FALSE(ClassRegistered());
  {
    auto first = std::make_unique<RecordingWindow>();
    EXPECT_TRUE(ClassRegistered());
    auto dialog = std::make_unique<RecordingDialog>();
    EXPECT_EQ(WindowBase::LiveCount(), 2u);
    ASSERT_TRUE(first->Create());
    // The count drops from 2 to 1 here. Only the step to 0, at the end of the block, may
    // unregister the class.
    first.reset();
    EXPECT_TRUE(ClassRegistered()) << "a dialog object still lives";
    EXPECT_EQ(TopLevelCount(), 0u) << "the destructor destroyed the window";
  }
  EXPECT_EQ(WindowBase::LiveCount(), 0u);
  EXPECT_FALSE(ClassRegistered());
  RecordingWindow again;
  EXPECT_TRUE(ClassRegistered());
  EXPECT_TRUE(again.Create());
}

TEST_F(WindowBaseTest, CreateBindsAHiddenWindowOfTheClass) {
  RecordingWindow window;
  EXPECT_EQ(window.Handle(), nullptr);
  ASSERT_TRUE(window.Create());
  HWND hwnd = window.Handle();
  ASSERT_NE(hwnd, nullptr);
  // The window stores a WindowBase pointer. The cast comes before the comparison because a base
  // subobject need not share the derived object's address.
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(static_cast<WindowBase*>(&window)));
  char name[32] = {};
  GetClassNameA(hwnd, name, sizeof(name));
  EXPECT_STREQ(name, "CVWND00000");
  GetWindowTextA(hwnd, name, sizeof(name));
  EXPECT_STREQ(name, "CVWND00000");
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  RECT rect{};
  window.GetRect(rect);
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  ASSERT_FALSE(window.messages.empty());
  EXPECT_EQ(window.messages.front(), static_cast<UINT>(WM_NCCREATE)) << "bound from the first message on";
  EXPECT_EQ(window.Count(WM_CREATE), 1u);
}

TEST_F(WindowBaseTest, CloseDestroysThroughDestroyAndOnlyWhenAWindowIsBound) {
  RecordingWindow window;
  EXPECT_FALSE(window.Close());
  EXPECT_EQ(window.destroy_calls, 0);
  EXPECT_EQ(window.Destroy(), 0);
  // The direct call above returned 0 but still went through the counting override, so the counter
  // is reset before Close is measured.
  window.destroy_calls = 0;

  ASSERT_TRUE(window.Create());
  HWND old = window.Handle();
  EXPECT_TRUE(window.Close());
  EXPECT_EQ(window.destroy_calls, 1);
  EXPECT_EQ(window.Handle(), nullptr) << "unbound at WM_NCDESTROY";
  EXPECT_EQ(window.Count(WM_NCDESTROY), 1u);
  EXPECT_FALSE(IsWindow(old));
  // Taken after Close, so any growth would mean that a message to the dead handle still found the
  // object.
  const std::size_t seen = window.messages.size();
  EXPECT_FALSE(PostMessageA(old, WM_USER, 0, 0));
  SendMessageA(old, WM_USER, 0, 0);
  Pump();
  EXPECT_EQ(window.messages.size(), seen) << "the old handle reaches no object";

  // Destroyed objects can be created again.
  ASSERT_TRUE(window.Create());
  EXPECT_NE(window.Handle(), nullptr);
}

TEST_F(WindowBaseTest, BindingIsRefusedForAnObjectThatHasAWindow) {
  RecordingWindow window;
  ASSERT_TRUE(window.Create());
  HWND first = window.Handle();
  const std::size_t seen = window.messages.size();
  EXPECT_FALSE(window.Create());
  EXPECT_EQ(window.Handle(), first);
  EXPECT_EQ(window.messages.size(), seen) << "the second window ran on DefWindowProcA";
  EXPECT_EQ(TopLevelCount(), 1u) << "and was not left behind";
}

TEST_F(WindowBaseTest, PostReachesOnMessageFromAnyThreadAndNeedsAWindow) {
  RecordingWindow window;
  // Clears any stale error, so the code checked below must come from Post.
  SetLastError(0);
  EXPECT_FALSE(window.Post(WM_USER + 5, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  MSG msg{};
  // PostMessageA with a null window queues a message to the calling thread, so Post has to refuse
  // by itself when no window is bound.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "no thread message instead";

  ASSERT_TRUE(window.Create());
  BOOL posted = FALSE;
  std::thread other([&] { posted = window.Post(WM_USER + 5, 7, 8); });
  // Joining first makes posted safe to read. OnMessage itself runs on this thread, inside Pump, so
  // the recording vector needs no lock.
  other.join();
  EXPECT_TRUE(posted);
  Pump();
  EXPECT_EQ(window.Count(WM_USER + 5), 1u);
}

TEST_F(WindowBaseTest, ObjectDeletedOnAnotherThreadLeavesItsWindowWithoutAnObject) {
  auto object = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(object->Create());
  HWND hwnd = object->Handle();
  // The window cannot be destroyed from there; it must not keep pointing
  // at the deleted object either.
  std::thread other([&] { object.reset(); });
  other.join();
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_USERDATA), 0);
  PostMessageA(hwnd, WM_USER + 9, 0, 0);
  Pump();
  SendMessageA(hwnd, WM_USER + 9, 0, 0);
  // Succeeds because this thread created the window; DestroyWindow fails on any other thread.
  EXPECT_TRUE(DestroyWindow(hwnd));
}

TEST_F(WindowBaseTest, CenterOnScreenHalvesEachSizeByIntegerDivision) {
  auto host = std::make_shared<winplat::RecordingHost>();
  winplat::ScopedHost scoped(host);
  struct Case {
    SIZE screen;
    SIZE window;
    POINT expected;
  };
  // Each position is screen / 2 - window / 2, with both halves truncated. For a 1 x 1 window on
  // 1024 x 768 that gives 512 - 0 and 384 - 0, where halving the difference would give 511 and
  // 383. A window larger than the screen is not clamped: 320 - 350 = -30 and 240 - 250 = -10.
  const Case cases[] = {
      {{1024, 768}, {100, 50}, {462, 359}},
      {{1025, 769}, {101, 51}, {462, 359}},  // 512 - 50, 384 - 25
      {{1024, 768}, {1, 1}, {512, 384}},
      {{640, 480}, {641, 481}, {0, 0}},      // 320 - 320, 240 - 240
      {{640, 480}, {700, 500}, {-30, -10}},
  };
  RecordingWindow window;
  ASSERT_TRUE(window.Create());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.cx) + "x" + std::to_string(c.window.cy));
    host->SetScreenSize(c.screen);
    // Starts every case at (3, 4), which no case expects, so CenterOnScreen has to move the
    // window.
    ASSERT_TRUE(SetWindowPos(window.Handle(), nullptr, 3, 4, c.window.cx, c.window.cy, SWP_NOZORDER));
    window.CenterOnScreen();
    RECT rect{};
    window.GetRect(rect);
    EXPECT_EQ(rect.left, c.expected.x);
    EXPECT_EQ(rect.top, c.expected.y);
    EXPECT_EQ(rect.right - rect.left, c.window.cx) << "size kept";
    EXPECT_EQ(rect.bottom - rect.top, c.window.cy);
  }
}

TEST_F(WindowBaseTest, CreateFromTemplateBindsAHiddenOwnedDialog) {
  RecordingWindow owner;
  ASSERT_TRUE(owner.Create());
  RecordingDialog dialog;
  EXPECT_FALSE(dialog.CreateFromTemplate(kFrameworkDialog, nullptr)) << "null owner";
  EXPECT_FALSE(dialog.CreateFromTemplate(999, &owner)) << "missing template";
  EXPECT_EQ(dialog.Handle(), nullptr);
  // The one window is the owner; neither refused call left a dialog.
  EXPECT_EQ(TopLevelCount(), 1u);
  SetResourceModule(nullptr);
  EXPECT_FALSE(dialog.CreateFromTemplate(kFrameworkDialog, &owner)) << "no resource module yet";
  SetResourceModule(GetModuleHandleA(nullptr));

  ASSERT_TRUE(dialog.CreateFromTemplate(kFrameworkDialog, &owner));
  HWND hwnd = dialog.Handle();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dialog.Owner(), &owner);
  EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtrA(hwnd, GWLP_HWNDPARENT)), owner.Handle());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  ASSERT_FALSE(dialog.messages.empty());
  // A dialog is bound at WM_INITDIALOG, so its object sees nothing sent earlier, unlike a plain
  // window, which is bound at WM_NCCREATE.
  EXPECT_EQ(dialog.messages.front(), static_cast<UINT>(WM_INITDIALOG));
  EXPECT_NE(dialog.Item(1), nullptr);
  EXPECT_TRUE(dialog.SetItemText(1027, "Receiver"));
  char text[16] = {};
  GetWindowTextA(dialog.Item(1027), text, sizeof(text));
  EXPECT_STREQ(text, "Receiver");

  // A second dialog for a bound object is refused and not left behind.
  EXPECT_FALSE(dialog.CreateFromTemplate(kFrameworkDialog, &owner));
  EXPECT_EQ(dialog.Handle(), hwnd);
  EXPECT_EQ(TopLevelCount(), 2u);

  // Unbound at WM_DESTROY: WM_NCDESTROY and later reach no object.
  EXPECT_TRUE(dialog.Close());
  EXPECT_EQ(dialog.Handle(), nullptr);
  EXPECT_EQ(dialog.Count(WM_DESTROY), 1u);
  EXPECT_EQ(dialog.Count(WM_NCDESTROY), 0u);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowBaseTest, DialogProcedureLeavesUnhandledMessagesToTheDialogDefaults) {
  RecordingWindow owner;
  ASSERT_TRUE(owner.Create());
  RecordingDialog dialog;
  ASSERT_TRUE(dialog.CreateFromTemplate(kFrameworkDialog, &owner));
  // The base handles nothing but WM_INITDIALOG, so WM_CLOSE becomes Cancel.
  dialog.messages.clear();
  // No pump follows, so the resulting WM_COMMAND has to arrive during this send. Nothing acts on
  // it, which is why the dialog is still there afterwards.
  SendMessageA(dialog.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(dialog.Count(WM_CLOSE), 1u);
  EXPECT_EQ(dialog.Count(WM_COMMAND), 1u);
  EXPECT_TRUE(IsWindow(dialog.Handle()));

  // A dialog object deleted with its dialog up takes the dialog with it.
  HWND hwnd = dialog.Handle();
  auto temporary = std::make_unique<RecordingDialog>();
  ASSERT_TRUE(temporary->CreateFromTemplate(kFrameworkDialog, &owner));
  HWND temporary_hwnd = temporary->Handle();
  temporary.reset();
  EXPECT_FALSE(IsWindow(temporary_hwnd));
  EXPECT_TRUE(IsWindow(hwnd));
}

}  // namespace

namespace {

// Stands in for the worker type PowerWindow is instantiated with. Its return value of 1 lets the
// test see the worker's answer come back through SendMessageA.
struct FakeWorker {
  LRESULT OnPowerEvent(WPARAM event, LPARAM data) {
    events.push_back({event, data});
    return 1;
  }
  std::vector<std::pair<WPARAM, LPARAM>> events;
};

TEST_F(WindowBaseTest, PowerWindowHandsPowerBroadcastsToItsWorker) {
  FakeWorker worker;
  PowerWindow<FakeWorker> power(&worker);
  ASSERT_TRUE(power.Create());
  EXPECT_EQ(SendMessageA(power.Handle(), WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 9), 1);
  // As the desktop delivers it: posted to every top-level window.
  EXPECT_EQ(winplat::DeliverPowerBroadcast(PBT_APMSUSPEND, 0), 1u);
  Pump();
  ASSERT_EQ(worker.events.size(), 2u);
  EXPECT_EQ(worker.events[0].first, PBT_APMQUERYSUSPEND);
  EXPECT_EQ(worker.events[0].second, 9);
  EXPECT_EQ(worker.events[1].first, PBT_APMSUSPEND);
  SendMessageA(power.Handle(), WM_USER, 0, 0);
  EXPECT_EQ(worker.events.size(), 2u) << "other messages do not reach the worker";
}

}  // namespace

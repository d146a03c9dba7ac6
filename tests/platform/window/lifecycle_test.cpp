// Window lifecycle: creation and destruction messages in order, children and owned windows, failed creation, stale handles.
#include "user_test_support.h"
#include "window/window_record.h"

#include <winplat/clock.h>
#include <winplat/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace user_test;

namespace {

// Checks which messages a window gets as it is created and destroyed, and what the layer does with
// dead handles, foreign threads and per-window extensions. LoggingProc appends an Event for each
// lifecycle message to the list behind g_log, which the Lifecycle fixture points at its own m_log;
// tests clear that list between phases and compare it whole, so an extra or misplaced message
// fails them. g_create_result and g_nccreate_result let a test refuse creation. Probe is an
// extension whose destructor records whether its window was already gone.
struct Event {
  std::string window;
  UINT message;
  bool operator==(const Event&) const = default;
};

// Borrowed from the running fixture and null outside its tests. The window procedures check it
// before use, so a late message cannot reach a destroyed list.
std::vector<Event>* g_log = nullptr;
// The answer to WM_CREATE, where -1 refuses the window. It is shared by all windows of
// LoggingProc, so a test that changes it must restore 0.
LRESULT g_create_result = 0;
// The answer to WM_NCCREATE, where FALSE refuses the window before WM_CREATE is sent. It too must
// be restored after use.
BOOL g_nccreate_result = TRUE;

std::string NameOf(HWND hwnd) {
  char text[32] = {};
  // Read the stored text directly: GetWindowTextA would send WM_GETTEXT.
  DefWindowProcA(hwnd, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// Default handling runs first, because it stores the window's text at WM_NCCREATE; NameOf would
// otherwise find no name for that first event. The two creation messages are then answered from
// the globals, the others with the default result.
LRESULT LoggingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = DefWindowProcA(hwnd, message, wparam, lparam);
  const bool lifecycle = message == WM_NCCREATE || message == WM_CREATE || message == WM_DESTROY ||
                         message == WM_NCDESTROY;
  if (lifecycle && g_log != nullptr) g_log->push_back({NameOf(hwnd), message});
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    // A creation parameter given to this class must point to an int. Counting up shows both that
    // the pointer arrived and how often.
    if (create->lpCreateParams != nullptr) *static_cast<int*>(create->lpCreateParams) += 1;
    return g_create_result;
  }
  if (message == WM_NCCREATE) return g_nccreate_result;
  return result;
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_class.Atom(), 0);
    g_log = &m_log;
  }
  void TearDown() override { g_log = nullptr; }

  // The menu argument carries the control ID for a child window. For a top-level window the
  // default 0 becomes a null menu.
  HWND Make(const char* name, HWND parent = nullptr, DWORD style = 0, int id = 0, void* param = nullptr) {
    return CreateWindowExA(0, "Logged", name, style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, param);
  }

  // Registered when the fixture is constructed, before SetUp checks the atom. The name must match
  // the one Make passes.
  ScopedClass m_class{"Logged", LoggingProc};
  std::vector<Event> m_log;
};

TEST_F(Lifecycle, DestroyingAParentSendsDestroyParentsFirstAndNcDestroyChildrenFirst) {
  int created = 0;
  HWND parent = Make("P", nullptr, WS_OVERLAPPEDWINDOW, 0, &created);
  HWND c1 = Make("C1", parent, WS_CHILD, 1);
  HWND grandchild = Make("G", c1, WS_CHILD, 3);
  HWND c2 = Make("C2", parent, WS_CHILD, 2);
  ASSERT_TRUE(parent && c1 && grandchild && c2);
  EXPECT_EQ(created, 1) << "WM_CREATE carries the creation parameter";
  // Each CreateWindowExA call sends both of its messages before it returns, so the pairs follow
  // the order of the Make calls.
  EXPECT_EQ(m_log, (std::vector<Event>{{"P", WM_NCCREATE}, {"P", WM_CREATE}, {"C1", WM_NCCREATE}, {"C1", WM_CREATE},
                                       {"G", WM_NCCREATE}, {"G", WM_CREATE}, {"C2", WM_NCCREATE}, {"C2", WM_CREATE}}));
  m_log.clear();

  ASSERT_TRUE(DestroyWindow(parent));
  // WM_DESTROY goes down the tree, P, C1, G, C2, so a parent hears of it while its children still
  // exist. WM_NCDESTROY comes back up, G, C1, C2, P, so a parent gets its last message after its
  // children have had theirs.
  EXPECT_EQ(m_log, (std::vector<Event>{{"P", WM_DESTROY}, {"C1", WM_DESTROY}, {"G", WM_DESTROY}, {"C2", WM_DESTROY},
                                       {"G", WM_NCDESTROY}, {"C1", WM_NCDESTROY}, {"C2", WM_NCDESTROY},
                                       {"P", WM_NCDESTROY}}));
  for (HWND gone : {parent, c1, grandchild, c2}) EXPECT_FALSE(IsWindow(gone));
}

TEST_F(Lifecycle, DestroyingAChildLeavesItsParentAndSiblings) {
  HWND parent = Make("P");
  HWND c1 = Make("C1", parent, WS_CHILD, 1);
  HWND c2 = Make("C2", parent, WS_CHILD, 2);
  m_log.clear();
  ASSERT_TRUE(DestroyWindow(c1));
  // Only the destroyed child gets messages; neither the parent nor the sibling sees a lifecycle
  // message.
  EXPECT_EQ(m_log, (std::vector<Event>{{"C1", WM_DESTROY}, {"C1", WM_NCDESTROY}}));
  EXPECT_TRUE(IsWindow(parent));
  EXPECT_TRUE(IsWindow(c2));
  EXPECT_EQ(GetParent(c2), parent);
  DestroyWindow(parent);
}

TEST_F(Lifecycle, OwnedWindowsGoBeforeTheirOwner) {
  HWND owner = Make("O");
  HWND dialog = Make("D", owner, WS_POPUP);
  ASSERT_NE(dialog, nullptr);
  // GWLP_HWNDPARENT gives the owner here, since a popup window is owned by the window passed as
  // its parent.
  EXPECT_EQ(GetWindowLongPtrA(dialog, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(owner));
  m_log.clear();
  DestroyWindow(owner);
  // Unlike a child, an owned window finishes its whole destruction before its owner gets
  // WM_DESTROY.
  EXPECT_EQ(m_log, (std::vector<Event>{{"D", WM_DESTROY}, {"D", WM_NCDESTROY}, {"O", WM_DESTROY},
                                       {"O", WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(Lifecycle, RefusedCreationGivesNoWindowAndStillEndsWithNcDestroy) {
  g_create_result = -1;
  EXPECT_EQ(Make("Refused"), nullptr);
  g_create_result = 0;
  // By the time WM_CREATE refuses, WM_NCCREATE has succeeded, so the window goes through both
  // destruction messages.
  EXPECT_EQ(m_log, (std::vector<Event>{{"Refused", WM_NCCREATE}, {"Refused", WM_CREATE}, {"Refused", WM_DESTROY},
                                       {"Refused", WM_NCDESTROY}}));
  m_log.clear();
  g_nccreate_result = FALSE;
  EXPECT_EQ(Make("NcRefused"), nullptr);
  g_nccreate_result = TRUE;
  // A refusal at WM_NCCREATE skips WM_CREATE and WM_DESTROY; only the closing WM_NCDESTROY
  // follows.
  EXPECT_EQ(m_log, (std::vector<Event>{{"NcRefused", WM_NCCREATE}, {"NcRefused", WM_NCDESTROY}}));
}

TEST_F(Lifecycle, ChildrenNeedAValidParentOfTheSameThread) {
  SetLastError(0);
  // A child without a parent and a child with an invalid parent are told apart by their error
  // codes.
  EXPECT_EQ(Make("Orphan", nullptr, WS_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
  SetLastError(0);
  EXPECT_EQ(Make("Lost", reinterpret_cast<HWND>(0x50001), WS_CHILD), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(m_log.empty()) << "no procedure runs for a refused window";
}

// A procedure that destroys its own window while being destroyed must not
// start a second destruction.
LRESULT ReentrantProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    // The nested call reports success although the outer destruction is still under way.
    EXPECT_TRUE(DestroyWindow(hwnd));
  }
  // Only WM_NCDESTROY is logged, so a single "R" entry shows that destruction ran once.
  if (message == WM_NCDESTROY && g_log != nullptr) g_log->push_back({"R", message});
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

TEST_F(Lifecycle, DestroyFromInsideDestructionIsHarmless) {
  ScopedClass reentrant("Reentrant", ReentrantProc);
  HWND window = CreateWindowExA(0, "Reentrant", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_EQ(m_log, (std::vector<Event>{{"R", WM_NCDESTROY}}));
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// Every call that takes a window refuses stale and made-up handles with
// ERROR_INVALID_WINDOW_HANDLE and touches nothing; a reused slot does not
// bring an old handle back to life.
TEST_F(Lifecycle, StaleAndBogusHandlesAreRefusedEverywhere) {
  HWND old = Make("Old");
  ASSERT_TRUE(DestroyWindow(old));
  HWND fresh = Make("Fresh");
  // Created straight after the other window died, the new one may take over its slot, yet its
  // handle must differ.
  ASSERT_NE(fresh, old);
  EXPECT_TRUE(IsWindow(fresh));

  // A handle that was once real, three made-up numbers, and the address of an object that is not a
  // window.
  const HWND bad_handles[] = {old, reinterpret_cast<HWND>(0x1), reinterpret_cast<HWND>(0xFFFF),
                              reinterpret_cast<HWND>(0x7FFF0001), reinterpret_cast<HWND>(&m_log)};
  for (HWND bad : bad_handles) {
    RECT rect;
    POINT point{0, 0};
    char text[8];
    // Each entry returns true when its call gave its failure value. The lambdas capture the
    // current handle and the buffers by reference, so the table is built anew for each handle.
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"DestroyWindow", [&] { return DestroyWindow(bad) == FALSE; }},
        {"PostMessageA", [&] { return PostMessageA(bad, WM_USER, 0, 0) == FALSE; }},
        {"SendMessageA", [&] { return SendMessageA(bad, WM_USER, 0, 0) == 0; }},
        {"GetWindowLongPtrA", [&] { return GetWindowLongPtrA(bad, GWLP_USERDATA) == 0; }},
        {"SetWindowLongPtrA", [&] { return SetWindowLongPtrA(bad, GWLP_USERDATA, 5) == 0; }},
        {"ShowWindow", [&] { return ShowWindow(bad, SW_SHOW) == FALSE; }},
        {"GetWindowRect", [&] { return GetWindowRect(bad, &rect) == FALSE; }},
        {"GetClientRect", [&] { return GetClientRect(bad, &rect) == FALSE; }},
        {"SetWindowPos", [&] { return SetWindowPos(bad, nullptr, 1, 1, 1, 1, 0) == FALSE; }},
        {"SetWindowTextA", [&] { return SetWindowTextA(bad, "x") == FALSE; }},
        {"GetWindowTextA", [&] { return GetWindowTextA(bad, text, sizeof text) == 0; }},
        {"InvalidateRect", [&] { return InvalidateRect(bad, nullptr, TRUE) == FALSE; }},
        {"EnableWindow", [&] { return EnableWindow(bad, FALSE) == FALSE; }},
        {"SetForegroundWindow", [&] { return SetForegroundWindow(bad) == FALSE; }},
        {"GetWindowThreadProcessId", [&] { return GetWindowThreadProcessId(bad, nullptr) == 0; }},
        {"ClientToScreen", [&] { return ClientToScreen(bad, &point) == FALSE; }},
        {"KillTimer", [&] { return KillTimer(bad, 1) == FALSE; }},
    };
    EXPECT_FALSE(IsWindow(bad)) << bad;
    for (const auto& [name, call] : calls) {
      // Zero is also a valid result for calls such as SendMessageA and GetWindowLongPtrA, so only
      // a freshly cleared last error proves the refusal.
      SetLastError(0);
      EXPECT_TRUE(call()) << name << " with " << bad;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << name << " with " << bad;
    }
  }
  // The calls included DestroyWindow on the old handle, and the new window must have survived
  // that.
  EXPECT_TRUE(IsWindow(fresh));
  DestroyWindow(fresh);
}

TEST_F(Lifecycle, AWindowsOwnThreadAloneMayDestroyItAndItsEndDropsIt) {
  winplat::VirtualClock clock;
  clock.Run([&] {
    // The event made tells this thread that the window exists. The event finish holds the owner
    // thread, and with it the window, after its message loop until this side has finished posting.
    Handle made = MakeEvent();
    Handle finish = MakeEvent();
    HWND window = nullptr;
    DWORD owner_id = 0;
    std::vector<UINT> delivered;
    Handle owner = StartThread(
        [&] {
          // Written before made is signalled and read only after waiting for it, so the plain
          // variable needs no lock.
          window = CreateWindowExA(0, "Logged", "Theirs", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
          SetEvent(made.get());
          MSG msg;
          // GetMessageA returns 0 for WM_QUIT, which ends the loop before that message could enter
          // delivered.
          while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            delivered.push_back(msg.message);
            DispatchMessageA(&msg);
          }
          WaitForSingleObject(finish.get(), INFINITE);
          return DWORD{0};  // ends with its window still alive
        },
        &owner_id);
    WaitForSingleObject(made.get(), INFINITE);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), owner_id);

    SetLastError(0);
    // Destroying from a foreign thread has its own code, ERROR_ACCESS_DENIED, while sending and
    // showing below give ERROR_WINDOW_OF_OTHER_THREAD.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_EQ(SendMessageA(window, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_WINDOW_OF_OTHER_THREAD);
    SetLastError(0);
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_EQ(GetLastError(), ERROR_WINDOW_OF_OTHER_THREAD);
    char text[16];
    EXPECT_EQ(GetWindowTextA(window, text, sizeof text), 6) << "reading the text works from any thread";
    EXPECT_STREQ(text, "Theirs");

    // Posting is allowed across threads, because the owner thread delivers the message itself. It
    // is posted before the quit, so the owner handles it before its loop ends.
    EXPECT_TRUE(PostMessageA(window, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostThreadMessageA(owner_id, WM_QUIT, 0, 0));
    SetEvent(finish.get());
    WaitForSingleObject(owner.get(), INFINITE);
    // Only the posted message appears, so the refused SendMessageA left nothing in the owner's
    // queue.
    EXPECT_EQ(delivered, (std::vector<UINT>{WM_USER + 1}));
    EXPECT_FALSE(IsWindow(window)) << "a thread's windows end with it";
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
  });
}

}  // namespace

namespace {

// Per-window state of other areas dies with its window, after WM_NCDESTROY
// and outside the layer's lock: its destructor may call back into the layer.
struct Probe : winplat::WindowExtension {
  // The log is held by reference and written in the destructor, so it must outlive the window the
  // probe is attached to.
  explicit Probe(HWND hwnd, std::vector<std::string>& log) : m_hwnd(hwnd), m_log(log) {}
  // IsWindow calls back into the layer from the destructor. The entry "gone" shows that the handle
  // was already invalid by then.
  ~Probe() override { m_log.push_back(IsWindow(m_hwnd) ? "alive" : "gone"); }
  HWND m_hwnd;
  std::vector<std::string>& m_log;
};

TEST(WindowExtension, DiesAfterItsWindowAndMayCallTheLayer) {
  ScopedClass extended("Extended", DefWindowProcA);
  ASSERT_NE(extended.Atom(), 0);
  HWND parent = CreateWindowExA(0, "Extended", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "Extended", "", WS_CHILD, 0, 0, 0, 0, parent, reinterpret_cast<HMENU>(1028),
                               nullptr, nullptr);
  std::vector<std::string> log;
  // Ownership of the probe passes to the layer, so the pointer fetched below is borrowed and valid
  // only while the child lives.
  ASSERT_TRUE(winplat::SetWindowExtension(child, std::make_unique<Probe>(child, log)));
  Probe* probe = winplat::GetWindowExtensionAs<Probe>(child);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->m_hwnd, child);
  // 1028 is the ID given as the child's menu argument; an ID that no child has gives null.
  EXPECT_EQ(winplat::FindChildById(parent, 1028), child);
  EXPECT_EQ(winplat::FindChildById(parent, 1027), nullptr);
  EXPECT_EQ(winplat::ChildWindows(parent), std::vector<HWND>{child});
  // The child is not listed, only its parent. The exact match also means that no earlier test may
  // leave a top-level window on this thread.
  EXPECT_EQ(winplat::TopLevelWindows(GetCurrentThreadId()), std::vector<HWND>{parent});
  // A slot freed by an earlier window and reused does not reorder the list.
  HWND first = CreateWindowExA(0, "Extended", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND gap = CreateWindowExA(0, "Extended", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(first);
  HWND reused = CreateWindowExA(0, "Extended", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The list follows creation order, not slots: the window created last comes after gap even if it
  // took the slot of first.
  EXPECT_EQ(winplat::TopLevelWindows(GetCurrentThreadId()), (std::vector<HWND>{parent, gap, reused}));
  DestroyWindow(gap);
  DestroyWindow(reused);

  // Destroying the parent takes the child along, so the child's probe dies without a call that
  // names the child.
  DestroyWindow(parent);
  EXPECT_EQ(log, std::vector<std::string>{"gone"});
  EXPECT_EQ(winplat::GetWindowExtension(child), nullptr);
}

TEST(WindowExtension, ThreadEndDropsItsWindowsAndTheirExtensions) {
  winplat::VirtualClock clock;
  clock.Run([] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ExtendedOnThread";
    // Registered directly instead of through ScopedClass, because the test checks the result of
    // unregistering at the end.
    RegisterClassA(&wc);
    std::vector<std::string> log;
    HWND window = nullptr;
    Handle thread = StartThread([&] {
      window = CreateWindowExA(0, "ExtendedOnThread", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      // The thread ends without destroying the window, so the probe can only be released by the
      // clean-up at thread end.
      winplat::SetWindowExtension(window, std::make_unique<Probe>(window, log));
      return DWORD{0};
    });
    // After this wait the log must already hold its entry, so the clean-up has to be complete
    // before the thread counts as finished.
    WaitForSingleObject(thread.get(), INFINITE);
    EXPECT_EQ(log, std::vector<std::string>{"gone"});
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(UnregisterClassA("ExtendedOnThread", nullptr)) << "no windows of the class are left";
  });
}

}  // namespace

// Waiting for the server's answers to our line changes: prompt, late once, never.
#include "comm/control_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using winplat::ControlAnswers;

// Long enough that a wait which should not happen would hang the test.
constexpr auto kForever = std::chrono::milliseconds(std::chrono::hours(1));

// Settles on another thread: true once it returned; the answer comes after
// the main thread has seen that it still waits.
bool WaitsForTheAnswer(ControlAnswers& answers) {
  std::atomic<bool> returned{false};
  bool settled = false;
  std::thread waiter([&] {
    settled = answers.Settle(kForever);
    returned = true;
  });
  std::this_thread::sleep_for(20ms);
  const bool waited = !returned;
  answers.Answered(1);
  waiter.join();
  return waited && settled;
}

TEST(ControlAnswers, PromptLateAndSilentServers) {
  {
    ControlAnswers prompt;
    prompt.Sent(1);
    EXPECT_TRUE(WaitsForTheAnswer(prompt));
    EXPECT_TRUE(prompt.Settle(kForever)) << "nothing outstanding";
  }
  {
    ControlAnswers late;
    late.Sent(1);
    late.Answered(1);
    late.Sent(1);
    EXPECT_FALSE(late.Settle(30ms)) << "late this once";
    late.Answered(1);  // the late answer: it settles nothing new
    late.Sent(1);
    EXPECT_TRUE(WaitsForTheAnswer(late)) << "waited for again after being late";
  }
  {
    ControlAnswers silent;
    silent.Sent(1);
    EXPECT_FALSE(silent.Settle(30ms));
    silent.Sent(1);
    EXPECT_FALSE(silent.Settle(kForever)) << "a server that never answered is not waited for again";
    silent.Answered(1);  // it answers after all
    silent.Sent(1);
    EXPECT_TRUE(WaitsForTheAnswer(silent));
  }
  {
    ControlAnswers gone;
    gone.Sent(1);
    gone.Answered(1);
    gone.Sent(1);
    std::thread stopper([&] {
      std::this_thread::sleep_for(10ms);
      gone.Stop();
    });
    EXPECT_FALSE(gone.Settle(kForever)) << "the connection's end wakes the wait";
    stopper.join();
    gone.Answered(1);
    gone.Sent(1);
    EXPECT_FALSE(gone.Settle(kForever));
  }
}

}  // namespace

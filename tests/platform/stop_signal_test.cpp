// The stop latch on POSIX: the first signal is kept and wakes waiters and poll loops, SIGHUP
// only when asked, the previous handlers come back, and threads started under the keeper
// never see a stop signal.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <thread>

namespace linkprobe::platform {
namespace {

bool Readable(intptr_t fd) {
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void (*HandlerOf(int signal))(int) {
  struct sigaction now = {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

bool BlockedIn(const sigset_t& mask) {
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
}

TEST(StopSignal, KeepsTheFirstSignalAndWakesUntilDrained) {
  StopSignal stop;
  ASSERT_GE(stop.wake_handle(), 0);
  EXPECT_EQ(0, stop.received());
  EXPECT_EQ(0, stop.Wait(0));
  EXPECT_FALSE(Readable(stop.wake_handle()));

  ASSERT_EQ(0, std::raise(SIGTERM));
  EXPECT_EQ(SIGTERM, stop.received());
  EXPECT_EQ(SIGTERM, stop.Wait(0));
  EXPECT_TRUE(Readable(stop.wake_handle()));

  stop.Drain();
  EXPECT_FALSE(Readable(stop.wake_handle()));
  ASSERT_EQ(0, std::raise(SIGINT));
  EXPECT_EQ(SIGTERM, stop.received()) << "the first signal stays";
  EXPECT_TRUE(Readable(stop.wake_handle())) << "a later one still wakes";
}

TEST(StopSignal, AWaitWithoutLimitEndsOnASignalFromAnotherThread) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer defers a signal that lands while the thread runs inside its runtime, and
  // here it sometimes never hands it on: run as a process of its own, a third of the runs
  // hung in poll with the signal caught and the latch still empty. The plain and ASan builds
  // run this case.
  GTEST_SKIP() << "signal delivery under ThreadSanitizer";
#endif
  const StopSignal stop;
  // Sent to the waiting thread itself, so no other thread can take it.
  const pthread_t waiter = ::pthread_self();
  std::thread sender([waiter] { ::pthread_kill(waiter, SIGINT); });
  EXPECT_EQ(SIGINT, stop.Wait());
  sender.join();
}

struct HangupCase {
  const char* name;
  bool hangup_stops;
};

void PrintTo(const HangupCase& c, std::ostream* os) {
  *os << c.name;
}

class StopSignalHangup : public ::testing::TestWithParam<HangupCase> {};

TEST_P(StopSignalHangup, TakesSighupOnlyWhenAskedAndRestoresEveryHandler) {
  // Ignored beforehand, so a SIGHUP the latch does not take cannot end the test.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved[3] = {};
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &ignore, &saved[i]);
  {
    const StopSignal stop(GetParam().hangup_stops);
    EXPECT_NE(SIG_IGN, HandlerOf(SIGINT));
    EXPECT_NE(SIG_IGN, HandlerOf(SIGTERM));
    ASSERT_EQ(0, std::raise(SIGHUP));
    EXPECT_EQ(GetParam().hangup_stops ? SIGHUP : 0, stop.received());
  }
  for (const int signal : signals) EXPECT_EQ(SIG_IGN, HandlerOf(signal)) << signal;
  for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &saved[i], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hangup, StopSignalHangup,
                         ::testing::Values(HangupCase{"Stops", true}, HangupCase{"Left", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StopSignalsKeptFromNewThreads, OnlyThreadsStartedUnderItHaveThemBlocked) {
  sigset_t inside;
  sigset_t after;
  sigemptyset(&inside);
  sigemptyset(&after);
  {
    const StopSignalsKeptFromNewThreads kept;
    std::thread([&inside] { pthread_sigmask(SIG_BLOCK, nullptr, &inside); }).join();
  }
  std::thread([&after] { pthread_sigmask(SIG_BLOCK, nullptr, &after); }).join();
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_TRUE(BlockedIn(inside));
  EXPECT_FALSE(sigismember(&after, SIGINT) == 1 || sigismember(&after, SIGTERM) == 1);
  EXPECT_FALSE(sigismember(&own, SIGINT) == 1 || sigismember(&own, SIGTERM) == 1);
}

TEST(StopSignalsKeptFromNewThreads, ASignalThatCameMeanwhileIsLatchedAtTheEnd) {
  const StopSignal stop;
  {
    const StopSignalsKeptFromNewThreads kept;
    ASSERT_EQ(0, ::kill(::getpid(), SIGTERM));
    EXPECT_EQ(0, stop.received()) << "held while every thread blocks it";
  }
  EXPECT_EQ(SIGTERM, stop.Wait(10000));
}

}  // namespace
}  // namespace linkprobe::platform

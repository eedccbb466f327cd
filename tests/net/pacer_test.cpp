// The send pacer on an injected clock: no one-second window holds more than the rate, bursts
// are cut to the bucket, a backlog drains at the rate and not slower; and two threads sending
// at once on the real clock keep the same bound.
#include "net/pacer.h"
#include "tests/support/time_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace linkprobe::net {
namespace {

using Ns = Pacer::Nanoseconds;
using support::MostInWindow;
constexpr Ns kSecond = 1'000'000'000;
constexpr Ns kMs = 1'000'000;

// A virtual clock that moves only when the pacer sleeps, a send takes its time, or a caller
// arrives later.
struct VirtualClock {
  Ns now = 5 * kSecond;
  Pacer::NowFunction Now() {
    return [this] { return now; };
  }
  Pacer::SleepFunction Sleep() {
    return [this](Ns ns) {
      ASSERT_GT(ns, 0);
      now += ns;
    };
  }
};

struct Case {
  std::string name;
  double rate;
  std::vector<Ns> arrivals;  // when each caller asks to send, from the start
  Ns send_takes = 0;         // how long the sendto itself takes
};

std::vector<Ns> Backlog(std::size_t n) {
  return std::vector<Ns>(n, 0);
}

std::vector<Ns> QuietThenBurst() {
  std::vector<Ns> a(10, 0);
  a.insert(a.end(), 500, 5 * kSecond);
  return a;
}

std::vector<Ns> SeededArrivals(std::size_t n, Ns max_gap) {
  std::mt19937_64 random(24);
  std::vector<Ns> a;
  Ns t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    t += static_cast<Ns>(random() % static_cast<uint64_t>(max_gap));
    a.push_back(t);
  }
  return a;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class PacerCaseTest : public ::testing::TestWithParam<Case> {};

TEST_P(PacerCaseTest, HoldsTheRateInEverySecondAndTheBurstInEveryStretch) {
  const Case& c = GetParam();
  VirtualClock clock;
  Pacer pacer(c.rate, clock.Now(), clock.Sleep());
  const Ns start = clock.now;
  std::vector<Ns> sent;  // when each sendto began
  for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
    clock.now = std::max(clock.now, start + c.arrivals[i]);
    const int64_t result = pacer.Send([&] {
      sent.push_back(clock.now);
      clock.now += c.send_takes;
      return int64_t{288};
    });
    ASSERT_EQ(288, result);
  }
  ASSERT_EQ(c.arrivals.size(), sent.size());

  // The hard bound: whole datagrams in any second, however the callers came.
  const auto allowed = static_cast<std::size_t>(std::floor(c.rate));
  EXPECT_LE(MostInWindow(sent, kSecond), allowed);
  // Smoothness: over any stretch from one send to a later one, no more than the bucket plus
  // what the rate refills in that time.
  const int burst = pacer.burst();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    for (std::size_t j = i + 1; j < sent.size() && j < i + 64; ++j) {
      const double refill = static_cast<double>(sent[j] - sent[i]) * c.rate / kSecond;
      ASSERT_LE(static_cast<double>(j - i + 1), burst + refill + 1e-6)
          << "sends " << i << ".." << j;
    }
  }
  // No needless waiting: each send starts as soon as its caller has come, the one before has
  // ended and its bucket interval passed, and the send a second's worth back is a second old.
  const auto interval = static_cast<Ns>(std::ceil(kSecond / c.rate));
  for (std::size_t i = 1; i < sent.size(); ++i) {
    Ns due = std::max(start + c.arrivals[i], sent[i - 1] + c.send_takes + interval);
    if (i >= allowed) due = std::max(due, sent[i - allowed] + c.send_takes + kSecond);
    ASSERT_LE(sent[i], due + 1000) << "send " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, PacerCaseTest,
    ::testing::Values(Case{"Backlog", 200, Backlog(1000)},
                      Case{"BacklogWithSlowSends", 200, Backlog(700), 3 * kMs},
                      Case{"QuietThenBurst", 200, QuietThenBurst()},
                      Case{"FractionalRate", 2.5, Backlog(20)}, Case{"OnePerSecond", 1, Backlog(5)},
                      Case{"SeededArrivals", 50, SeededArrivals(2000, 30 * kMs)},
                      Case{"HighRateBacklog", 10000, Backlog(30000)},
                      Case{"HighRateSeeded", 10000, SeededArrivals(20000, 150'000), 20'000}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PacerTest, BurstIsTenMillisecondsWorthAndAtLeastOne) {
  struct Row {
    double rate;
    int burst;
  };
  for (const Row& row : {Row{1, 1}, Row{200, 2}, Row{1000, 10}, Row{10000, 100}}) {
    Pacer pacer(row.rate);
    EXPECT_EQ(row.burst, pacer.burst()) << row.rate;
  }
}

TEST(PacerTest, RateIsClampedAndZeroOrNonsenseLiftsTheLimit) {
  struct Row {
    double asked;
    double kept;
  };
  for (const Row& row : {Row{0, 0}, Row{-5, 0}, Row{std::nan(""), 0}, Row{0.2, MIN_SEND_RATE},
                         Row{1e9, MAX_SEND_RATE}, Row{350, 350}}) {
    Pacer pacer;
    pacer.SetRate(row.asked);
    EXPECT_EQ(row.kept, pacer.rate()) << row.asked;
  }
}

TEST(PacerTest, WithoutARateNothingWaits) {
  VirtualClock clock;
  Pacer pacer(0, clock.Now(), clock.Sleep());
  const Ns start = clock.now;
  for (int i = 0; i < 10000; ++i) pacer.Send([] { return int64_t{288}; });
  EXPECT_EQ(start, clock.now);
}

TEST(PacerTest, LoweringTheRateAppliesToTheNextSend) {
  VirtualClock clock;
  Pacer pacer(1000, clock.Now(), clock.Sleep());
  std::vector<Ns> sent;
  auto send = [&] {
    sent.push_back(clock.now);
    return int64_t{288};
  };
  for (int i = 0; i < 500; ++i) pacer.Send(send);
  pacer.SetRate(10);
  const std::size_t before = sent.size();
  for (int i = 0; i < 30; ++i) pacer.Send(send);
  const std::vector<Ns> after(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
  EXPECT_LE(MostInWindow(after, kSecond), 10u);
}

// Two threads, as the window thread and the receiver thread, on the real clock: the send
// times recorded inside the sends keep the bound, whatever the interleaving.
TEST(PacerTest, TwoThreadsShareOneBound) {
  Pacer pacer(4000);
  std::mutex mutex;
  std::vector<Ns> sent;
  auto sender = [&] {
    for (int i = 0; i < 2500; ++i) {
      pacer.Send([&] {
        std::lock_guard lock(mutex);
        sent.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
        return int64_t{288};
      });
    }
  };
  std::thread a(sender), b(sender);
  a.join();
  b.join();
  ASSERT_EQ(5000u, sent.size());
  EXPECT_LE(MostInWindow(sent, kSecond), 4000u);
}

}  // namespace
}  // namespace linkprobe::net

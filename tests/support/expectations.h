// Checks that several test tiers make: a bridge holds or serves exactly a given web page.
// Each returns an assertion result for EXPECT_TRUE / ASSERT_TRUE that says what differs
// without printing whole pages.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "sim/simulator.h"
#include "tests/support/http.h"

namespace linkprobe::support {

// `actual` is `expected`, byte for byte.
inline ::testing::AssertionResult SamePage(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto mismatch =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << "the page has " << actual.size() << " bytes, " << expected.size()
         << " expected; they differ from byte " << (mismatch.first - actual.begin());
}

// The web page in the flash of the simulator's bridge `index` is `expected`.
inline ::testing::AssertionResult HoldsPage(const sim::Simulator& simulator, std::size_t index,
                                            const std::string& expected) {
  const auto page = simulator.WebPage(index);
  if (!page) return ::testing::AssertionFailure() << "bridge " << index << " holds no web page";
  return SamePage(*page, expected);
}

// The web service at host:port answers GET / with status 200 and `expected`.
inline ::testing::AssertionResult ServesPage(const std::string& host, uint16_t port,
                                             const std::string& expected) {
  const auto answer = HttpGet(host, port, "/");
  if (!answer) {
    return ::testing::AssertionFailure() << "no HTTP answer from " << host << ":" << port;
  }
  if (answer->status != 200) {
    return ::testing::AssertionFailure()
           << "HTTP status " << answer->status << ": " << answer->body;
  }
  return SamePage(answer->body, expected);
}

}  // namespace linkprobe::support

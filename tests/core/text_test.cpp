#include "core/text.hpp"

#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velmaro {
namespace {

TEST(Text, TrimmingKnowsTheBlanksTheFeedScannerSkips) {
  // One rule for every scan: a blank the spot-line scanner steps over never stays on a trimmed callsign.
  for (const char blank : {' ', '\t', '\n', '\v', '\f', '\r', '\x1c', '\x1d', '\x1e', '\x1f'}) {
    EXPECT_EQ(normalize_callsign_text(std::string(1, blank) + "dl1abc" + blank), "DL1ABC") << static_cast<int>(blank);
  }
  for (const char other : {'\x01', '\x1b', '\x7f', '_', '-'}) {
    EXPECT_EQ(trim(std::string(1, other)).size(), 1U) << static_cast<int>(other);
  }
}

TEST(Text, CopiesShareOneBufferAndKeepItAliveAsLongAsOneHoldsIt) {
  std::string source("JA1ABC\0/P", 9);  // any bytes, a NUL included
  Text copy;
  {
    const Text original(source);
    source.assign("overwritten");
    copy = original;
    EXPECT_EQ(copy.view().data(), original.view().data());
    Text moved(std::move(copy));
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
    copy = std::move(moved);
    const Text& same = copy;
    copy = same;  // assigning a text to itself keeps it
  }
  EXPECT_EQ(copy.view(), std::string_view("JA1ABC\0/P", 9));
  EXPECT_EQ(copy.size(), 9U);
  EXPECT_TRUE(Text("").empty());
  EXPECT_EQ(Text(""), Text());
  EXPECT_EQ(Text("K1ABC"), std::string("K1ABC"));
  EXPECT_LT(Text("DL1"), Text("DL2"));
}

TEST(Text, CopiesAndReleasesFromManyThreadsAtOnce) {
  // Spots are shared across the feed, evaluation and window threads: the holder count must be exact.
  const Text shared("DL0ABC-#");
  constexpr int THREADS = 4;
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int thread = 0; thread < THREADS; ++thread) {
    threads.emplace_back([&shared] {
      for (int round = 0; round < 20000; ++round) {
        Text copy(shared);
        Text other;
        other = copy;
        copy = Text();
        ASSERT_EQ(other.view(), "DL0ABC-#");
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(shared.view(), "DL0ABC-#");
}

}  // namespace
}  // namespace velmaro

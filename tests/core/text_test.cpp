#include "core/text.hpp"

#include <string>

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

}  // namespace
}  // namespace velmaro

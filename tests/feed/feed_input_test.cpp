// Login callsign rule, telnet clean-up, line framing and the rolling buffer: the pieces of the live
// feed that need no network.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "feed/providers.hpp"

namespace velmaro {
namespace {

TEST(LoginCallsign, AcceptsCallsignsAndRejectsAnythingThatCouldCarryMore) {
  const std::vector<std::pair<std::string, std::string>> valid{
      {"  dl1abc ", "DL1ABC"},
      {"DL1ABC/P", "DL1ABC/P"},
      {"ea8/dl1abc-2", "EA8/DL1ABC-2"},
      {"\tK1ABC\r\n", "K1ABC"},
      {std::string(32, 'A'), std::string(32, 'A')},
  };
  for (const auto& [input, expected] : valid) {
    EXPECT_EQ(normalize_login_callsign(input), expected) << input;
  }
  const std::vector<std::string> invalid{"",
                                         "   ",
                                         "/DL1ABC",
                                         "DL1ABC/",
                                         "DL1ABC//P",
                                         "DL1/-ABC",
                                         "DL1 ABC",
                                         "DL1ABC\r\nSET/RAW",
                                         "DL1ABC_P",
                                         "DL1ÄBC",
                                         std::string(33, 'A'),
                                         std::string("DL1\0ABC", 7)};
  for (const auto& input : invalid) {
    try {
      (void)normalize_login_callsign(input);
      ADD_FAILURE() << "accepted " << input;
    } catch (const InvalidValueError& error) {
      EXPECT_STREQ(error.what(), "Enter your own valid RBN login callsign.");
    }
  }
}

TEST(TelnetNegotiation, RemovesCompleteCommandsOfOneReadOnly) {
  const std::string iac = "\xFF";
  const std::vector<std::pair<std::string, std::string>> cases{
      {iac + "\xFD\x01"
             "DX de",
       "DX de"},  // IAC DO ECHO at the start of a read
      {"a" + iac +
           "\xFB\x03"
           "b" +
           iac +
           "\xFE\n"
           "c",
       "abc"},                                     // WILL, and DONT whose option is an LF
      {"ab" + iac, "ab" + iac},                    // IAC at the very end stays
      {"ab" + iac + "\xFB", "ab" + iac + "\xFB"},  // command without its option stays
      {iac + iac + "x", iac + iac + "x"},          // doubled IAC and an ordinary byte
      {iac + "\xFA\x18\x01" + iac + "\xF0", iac + "\xFA\x18\x01" + iac + "\xF0"},  // other commands stay
      {iac + "\xFC\x01" + iac + "\xFC\x03", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_telnet_negotiation(input), expected);
  }
}

TEST(FeedLines, DecodesAsciiAndTrimsCarriageReturns) {
  EXPECT_EQ(decode_feed_line("\rDX de\r\r"), "DX de");
  EXPECT_EQ(decode_feed_line("a\rb"), "a\rb");
  EXPECT_EQ(decode_feed_line("K\xC3\x84Z \x80"), "K\xEF\xBF\xBD\xEF\xBF\xBDZ \xEF\xBF\xBD");
}

TEST(FeedLines, SplitsAtLineFeedsAndDropsOverlongInput) {
  FeedLineAssembler assembler;
  std::vector<std::string> lines;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };

  EXPECT_FALSE(assembler.push("first\r\nsec", collect));
  EXPECT_FALSE(assembler.push("ond\nthird\rstill third", collect));
  EXPECT_FALSE(assembler.push("\n\n", collect));
  EXPECT_EQ(lines, (std::vector<std::string>{"first\r", "second", "third\rstill third", ""}));
  EXPECT_EQ(assembler.pending_size(), 0U);

  // Eight reads of 8192 bytes are exactly 65536 bytes and kept; the ninth drops them.
  lines.clear();
  const std::string block(8192, 'x');
  for (int read = 0; read < 8; ++read) {
    EXPECT_FALSE(assembler.push(block, collect)) << read;
  }
  EXPECT_TRUE(assembler.push(block, collect));
  EXPECT_EQ(assembler.pending_size(), 0U);
  // The line after the drop lacks its beginning; nothing before it survives.
  EXPECT_FALSE(assembler.push("tail\nnext\n", collect));
  EXPECT_EQ(lines, (std::vector<std::string>{"tail", "next"}));

  // A long line that arrives with its LF is handed over whole.
  lines.clear();
  EXPECT_FALSE(assembler.push(std::string(70000, 'y') + "\n", collect));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].size(), 70000U);
}

SpotPtr spot_at(const Instant& timestamp, const std::string& dx) {
  return make_spot(RbnSpot{
      .timestamp = timestamp, .skimmer = make_skimmer({"DL0ABC-#", std::nullopt, std::nullopt}), .dx_callsign = dx});
}

std::vector<std::string> callsigns(const SpotList& spots) {
  std::vector<std::string> result;
  for (const auto& spot : spots) {
    result.push_back(spot->dx_callsign.str());
  }
  return result;
}

TEST(RollingSpotBuffer, KeepsTheWindowInArrivalOrder) {
  const Instant now = make_utc_instant(2026, 10, 11, 15, 0);
  RollingSpotBuffer buffer;
  EXPECT_EQ(buffer.window(), std::chrono::minutes(30));
  buffer.add(spot_at(now - std::chrono::minutes(5), "A"), now);
  buffer.add(spot_at(now - std::chrono::minutes(30), "EDGE"), now);  // exactly at the cutoff: stays
  buffer.add(spot_at(now - std::chrono::minutes(20), "B"), now);
  buffer.add(spot_at(now + std::chrono::minutes(2), "FUTURE"), now);
  buffer.add(spot_at(now - std::chrono::minutes(31), "OLD"), now);  // expired on arrival
  EXPECT_EQ(callsigns(buffer.snapshot(now)), (std::vector<std::string>{"A", "EDGE", "B", "FUTURE"}));

  // A moment later the edge spot goes, wherever it stands in the sequence.
  const Instant later = now + std::chrono::microseconds(1);
  EXPECT_EQ(callsigns(buffer.snapshot(later)), (std::vector<std::string>{"A", "B", "FUTURE"}));
  buffer.add(spot_at(later, "C"), later + std::chrono::minutes(11));
  EXPECT_EQ(callsigns(buffer.snapshot(later + std::chrono::minutes(11))),
            (std::vector<std::string>{"A", "FUTURE", "C"}));

  // Out-of-order arrival: an old spot that came late expires before the newer ones around it.
  RollingSpotBuffer mixed(10);
  mixed.add(spot_at(now, "NEW"), now);
  mixed.add(spot_at(now - std::chrono::minutes(9), "LATE"), now);
  mixed.add(spot_at(now + std::chrono::minutes(1), "NEWER"), now);
  EXPECT_EQ(callsigns(mixed.snapshot(now + std::chrono::minutes(2))), (std::vector<std::string>{"NEW", "NEWER"}));
}

}  // namespace
}  // namespace velmaro

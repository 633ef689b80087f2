// The fast spot JSON reader against the plain one: the same spots, the same faults.

#include <gtest/gtest.h>

#include <fstream>

#include "cli/spot_json.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

std::vector<std::string> fixture_lines() {
  std::vector<std::string> lines;
  std::ifstream input(test::fixture_directory() / "archive" / "rbn_archive_sample_spots.jsonl");
  for (std::string line; std::getline(input, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(SpotJsonReaderTest, ReadsTheSameSpotsAsThePlainReaderAndSharesSkimmerRecords) {
  auto lines = fixture_lines();
  ASSERT_EQ(lines.size(), 72U);
  // Nulls, escapes, integers where reals stand, keys in another order, repeated keys (the last counts).
  lines.push_back(
      R"({"band":"20m","timestamp":"2026-10-11T23:59:00.5+02:00","skimmer":{"callsign":"DL\u00d6X-#",)"
      R"("location":{"longitude":13,"latitude":52.5},"location_is_approximate":null},"dx_callsign":"K1\"A",)"
      R"("snr_db":-3,"speed_wpm":null,"raw_text":null,"is_cq":true,"dx_cq_zone":5,"dx_cq_zone":14})");
  // An integer beyond 64 bits is a fine double to the plain reader.
  lines.push_back(R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m","skimmer":{"callsign":"OH6BG-#"},)"
                  R"("dx_callsign":"K1A","snr_db":123456789012345678901234567890})");
  SpotJsonReader reader;
  std::map<std::string, SkimmerPtr> records;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const SpotPtr fast = reader.read(line);
    EXPECT_EQ(*fast, spot_from_json_line(line));
    auto& record = records[fast->skimmer->callsign.str() + spot_to_json(*fast)["skimmer"].dump()];
    if (record) {
      EXPECT_EQ(record, fast->skimmer);  // one record per skimmer, as the feed's parser makes them
    }
    record = fast->skimmer;
  }
  EXPECT_LT(records.size(), 30U);
}

TEST(SpotJsonReaderTest, RejectsWhatThePlainReaderRejectsWithTheSameMessage) {
  const std::string skimmer = R"("skimmer":{"callsign":"DK8NE-#"})";
  const std::vector<std::string> lines{
      "[1, 2]",
      R"({"timestamp":"2026-10-11T23:59:00Z")",
      R"({"timestamp":"2026-10-11T23:59:00Z"} trailing)",
      R"({"band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A"})",
      R"({"timestamp":null,"band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A"})",
      R"({"timestamp":"yesterday","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A"})",
      R"({"timestamp":5,"band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A"})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20 m",)" + skimmer + R"(,"dx_callsign":"K1A"})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m","skimmer":[],"dx_callsign":"K1A"})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m","skimmer":{"callsign":null},"dx_callsign":"K1A"})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A","snr_db":"12"})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A","speed_wpm":24.0})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer +
          R"(,"dx_callsign":"K1A","speed_wpm":9999999999})",
      // The lowest 32-bit integer is how a spot holds "no speed": read as a speed it would vanish.
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer +
          R"(,"dx_callsign":"K1A","speed_wpm":-2147483648})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A","is_cq":1})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer +
          R"(,"dx_callsign":"K1A","dx_location":{"latitude":1}})",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A","dx_country":7})",
      // A number beyond any double is broken JSON too, not an error of another kind.
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A","snr_db":1e400})",
      // An integer beyond 64 bits is a number to the plain reader, so this is not an object.
      "99999999999999999999999999999999999999999999999999",
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer +
          R"(,"dx_callsign":"K1A","speed_wpm":99999999999999999999999})",
      // Two faults in the skimmer record: both readers name the missing callsign first.
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m","skimmer":{"location":{"lat":1}},"dx_callsign":"K1A"})",
      // A NUL byte does not end the line: what follows it is still part of it.
      R"({"timestamp":"2026-10-11T23:59:00Z","band":"20m",)" + skimmer + R"(,"dx_callsign":"K1A"})" +
          std::string("\0 and more", 10),
  };
  SpotJsonReader reader;
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    std::string plain_message;
    try {
      static_cast<void>(spot_from_json_line(line));
    } catch (const SpotJsonError& error) {
      plain_message = error.what();
    }
    ASSERT_FALSE(plain_message.empty());
    try {
      static_cast<void>(reader.read(line));
      ADD_FAILURE() << "accepted";
    } catch (const SpotJsonError& error) {
      const std::string message = error.what();
      if (plain_message.starts_with("not valid JSON")) {
        EXPECT_TRUE(message.starts_with("not valid JSON")) << message;  // the parsers word it each in their own way
      } else {
        EXPECT_EQ(message, plain_message);
      }
    }
  }
}

}  // namespace
}  // namespace velmaro::cli

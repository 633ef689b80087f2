// One spot JSON line through both readers of the command-line tool: the plain reader
// (spot_from_json_line) and the fast block reader (SpotJsonReader). They must accept and reject the
// same lines, with the same messages, and give equal spots.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/spot_json.hpp"
#include "fuzz_support.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::as_text(data, size);
  // Callers skip blank lines before either reader sees them.
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return 0;
  }
  std::optional<RbnSpot> plain;
  std::string plain_error;
  try {
    plain = cli::spot_from_json_line(line);
  } catch (const cli::SpotJsonError& error) {
    plain_error = error.what();
  }
  static cli::SpotJsonReader reader;  // kept across inputs, as its shared texts are
  SpotPtr fast;
  std::string fast_error;
  try {
    fast = reader.read(line);
  } catch (const cli::SpotJsonError& error) {
    fast_error = error.what();
  }
  if (plain.has_value() != (fast != nullptr)) {
    std::fprintf(stderr, "plain: %s\nfast: %s\n", plain_error.c_str(), fast_error.c_str());
    fuzz::fail("the two spot JSON readers disagree on whether the line is a spot");
  }
  if (plain && !(*plain == *fast)) {
    fuzz::fail("the two spot JSON readers give different spots");
  }
  // Broken JSON is worded by each JSON parser in its own way; every other message must agree.
  constexpr std::string_view NOT_JSON = "not valid JSON";
  const bool both_not_json = plain_error.starts_with(NOT_JSON) && fast_error.starts_with(NOT_JSON);
  if (!plain && plain_error != fast_error && !both_not_json) {
    std::fprintf(stderr, "plain: %s\nfast: %s\n", plain_error.c_str(), fast_error.c_str());
    fuzz::fail("the two spot JSON readers give different messages");
  }
  // A spot written out reads back as itself.
  if (plain) {
    const std::string written = cli::spot_to_json(*plain).dump();
    if (!(cli::spot_from_json_line(written) == *plain)) {
      fuzz::fail("a spot does not read back from its own JSON line");
    }
  }
  return 0;
}

// Starting the user's program without a shell, on every system: a compiled child records exactly
// what arrived. On Windows the arguments travel as one command line that the child splits again, so
// spaces, quotes and backslashes must be quoted just so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform.hpp"
#include "core/platform_process.hpp"
#include "support/test_support.hpp"

namespace velmaro::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path echo_program() {
#ifdef _WIN32
  return executable_directory() / "velmaro_test_echo_arguments.exe";
#else
  return executable_directory() / "velmaro_test_echo_arguments";
#endif
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string part;
  for (const char byte : bytes) {
    if (byte == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(byte);
    }
  }
  return parts;
}

TEST(ChildProcessArgumentsTest, SpacesQuotesBackslashesAndNonAsciiLettersReachTheChildIntact) {
  const test::TemporaryDirectory folder;
  // The output lies in a folder with letters outside ASCII, as a user folder may have.
  const auto output_folder = folder.path() / std::filesystem::path(u8"J\u00fcrgen \u00d8");
  std::filesystem::create_directories(output_folder);
  const auto output = output_folder / "arguments.bin";
  const std::vector<std::string> arguments{"plain",
                                           "two words",
                                           "say \"73\" twice \"\"",
                                           "ends in a backslash\\",
                                           "C:\\Program Files\\Velmaro\\",
                                           "\\\\server\\share\\\"quoted\\\"",
                                           "",
                                           "tab\there",
                                           "J\u00fcrgen \u00d8",
                                           "%PATH% & echo injected | more > nul",
                                           "$(id) `id` ; *"};
  const std::string value = "Tokyo (JA) \"x\" \\ %PATH%";
  ChildProcess child = ChildProcess::start(utf8(echo_program()), arguments,
                                           {{"VELMARO_ECHO_FILE", utf8(output)}, {"VELMARO_ECHO_VALUE", value}});
  ASSERT_TRUE(child.wait_for(60s));
  ASSERT_EQ(child.exit_code(), 0);
  std::vector<std::string> expected = arguments;
  expected.push_back(value);
  EXPECT_EQ(split_at_nul(test::read_file(output)), expected);
}

#ifdef _WIN32
// (The POSIX side has its own, with scripts.)
TEST(ChildProcessArgumentsTest, AProgramThatDoesNotExistIsAnError) {
  const test::TemporaryDirectory folder;
  EXPECT_THROW((void)ChildProcess::start(utf8(folder.path() / "missing-program.exe"), {}, {}), std::system_error);
}
#endif

}  // namespace
}  // namespace velmaro::platform

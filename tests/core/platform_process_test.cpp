// Starting the user's program without a shell (POSIX side; the test programs are shell scripts).
#ifndef _WIN32

#include "core/platform_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace velmaro::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::filesystem::path write_script(const std::filesystem::path& directory, const std::string& name,
                                   const std::string& body) {
  const auto path = directory / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(ChildProcessTest, ArgumentsReachTheProgramVerbatimAndTheEnvironmentCarriesTheValues) {
  const test::TemporaryDirectory folder;
  const auto out = folder.path() / "out.txt";
  // Prints every argument on its own line, then the environment, then where standard input comes from.
  const auto script = write_script(folder.path(), "record.sh",
                                   "for argument in \"$@\"; do printf 'arg=%s\\n' \"$argument\"; done > \"$OUT.tmp\"\n"
                                   "env >> \"$OUT.tmp\"\n"
                                   "printf 'stdin=%s\\n' \"$(readlink /proc/$$/fd/0)\" >> \"$OUT.tmp\"\n"
                                   "mv \"$OUT.tmp\" \"$OUT\"\n");
  // Texts a shell would act on: none of them may do anything but arrive.
  const std::vector<std::string> arguments{"$(touch INJECTED)", "; touch INJECTED", "a b", "", "*", "`id`"};
  ChildProcess child = ChildProcess::start(
      script.string(), arguments,
      {{"OUT", out.string()}, {"LOCALAPPDATA", "replaced"}, {"VELMARO_ALERT_REGION_NAME", "Tokyo (JA) $(id) \"x\""}});
  EXPECT_GT(child.id(), 0);
  ASSERT_TRUE(child.wait_for(60s));
  EXPECT_EQ(child.exit_code(), 0);
  EXPECT_FALSE(child.running());

  const auto lines = lines_of(out);
  std::vector<std::string> received;
  for (const auto& line : lines) {
    if (line.starts_with("arg=")) {
      received.push_back(line.substr(4));
    }
  }
  EXPECT_EQ(received, arguments);
  EXPECT_THAT(lines, Contains("VELMARO_ALERT_REGION_NAME=Tokyo (JA) $(id) \"x\""));
  // An override replaces the inherited value rather than adding a second one.
  EXPECT_THAT(lines, Contains("LOCALAPPDATA=replaced"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("LOCALAPPDATA=" VELMARO_TEST_LOCALAPPDATA))));
  // The rest of this process's environment is handed on.
  EXPECT_THAT(lines, Contains(HasSubstr("PATH=")));
  EXPECT_THAT(lines, Contains("stdin=/dev/null"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "INJECTED"));
  EXPECT_FALSE(std::filesystem::exists("INJECTED"));
}

TEST(ChildProcessTest, ReturnsAtOnceHandsOnNoDescriptorAndReapsTheEndedChild) {
  const test::TemporaryDirectory folder;
  const auto go = folder.path() / "go";
  const auto script = write_script(folder.path(), "wait.sh",
                                   "i=0\nwhile [ ! -e \"$GO\" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\n"
                                   "exit 3\n");
  // A pipe without close-on-exec, like the feed's socket: were the child to inherit its write end, the
  // read end would see no end of file while the child runs.
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  ChildProcess child = ChildProcess::start(script.string(), {}, {{"GO", go.string()}});
  ::close(ends[1]);
  EXPECT_TRUE(child.running());
  EXPECT_FALSE(child.exit_code());
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the child holds the pipe's write end";
  ::close(ends[0]);

  std::ofstream(go) << "go";
  ASSERT_TRUE(child.wait_for(120s));
  EXPECT_EQ(child.exit_code(), 3);
  // Reaped: the process id no longer names a child of this process.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(child.id()), nullptr, WNOHANG), -1);
}

TEST(ChildProcessTest, AProgramThatCannotStartIsAnErrorAndNothingRuns) {
  const test::TemporaryDirectory folder;
  EXPECT_THROW((void)ChildProcess::start((folder.path() / "missing").string(), {}, {}), std::system_error);
  EXPECT_THROW((void)ChildProcess::start("velmaro-no-such-program-anywhere", {}, {}), std::system_error);
  std::ofstream(folder.path() / "plain.txt") << "not a program";
  EXPECT_THROW((void)ChildProcess::start((folder.path() / "plain.txt").string(), {}, {}), std::system_error);
  EXPECT_THROW((void)ChildProcess::start("", {}, {}), std::invalid_argument);
  EXPECT_THROW((void)ChildProcess::start("/bin/true", {std::string("a\0b", 3)}, {}), std::invalid_argument);
  EXPECT_THROW((void)ChildProcess::start("/bin/true", {}, {{"A=B", "c"}}), std::invalid_argument);
  ChildProcess none;
  EXPECT_FALSE(none.running());
  EXPECT_FALSE(none.exit_code());
}

}  // namespace
}  // namespace velmaro::platform

#endif

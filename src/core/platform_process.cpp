/*
 * Starts a child process on Windows or POSIX and then follows it only by polling. start() checks
 * the texts, builds the command line or argument array and the merged environment in the form the
 * system call wants, and records the new child only after the launch has succeeded. From then on
 * running() is the one place that learns of the child's end: it stores the exit code and sets
 * ended_, after which the system is not asked again. wait_for(), the destructor and move
 * assignment all go through running(), so a child that has ended is reaped whichever of them comes
 * first.
 */
#include "core/platform_process.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#endif

namespace velmaro::platform {
namespace {

// The systems take a variable as one "NAME=value" text that ends at a NUL. A name "A=B" with value
// "C" would become "A=B=C" and be read as A holding "B=C". A value may contain "=", since the
// first one after the name decides.
void check_variable(const std::string& name, const std::string& value) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
      value.find('\0') != std::string::npos) {
    throw std::invalid_argument(
        "an environment variable's name must be non-empty without '=' or NUL, its value without NUL");
  }
}

#ifdef _WIN32

std::wstring to_wide(const std::string& text) {
  // MultiByteToWideChar fails for a length of 0, so an empty text must be answered here or it
  // would be reported as invalid UTF-8.
  if (text.empty()) {
    return {};
  }
  // The first call only counts the wide characters and rejects invalid UTF-8; the second fills a
  // string of exactly that size. The length is passed explicitly, so no terminating NUL is
  // counted.
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) {
    throw std::invalid_argument("text for a process start is not valid UTF-8");
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// One argument quoted so that the child's C runtime (CommandLineToArgvW rules) reads it back
// unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  // A text such as C:\a\b needs no quoting and goes in unchanged. An empty argument must still be
  // written as "", or the child would receive one argument fewer.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') {
      // A quote after n backslashes is written with 2n+1 of them: a\"b has n = 1 and becomes
      // a\\\"b, which the child reads as one backslash and a literal quote.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += character;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Compares without regard to case, as Windows does for variable names. For the name PATH,
// "Path=C:\x" matches, while "PATHEXT=.COM" does not, because its character at index 4 is E and
// not "=".
bool same_name(std::wstring_view entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') {
    return false;
  }
  return CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                              TRUE) == CSTR_EQUAL;
}

// This process's environment with the overrides, sorted by name as Windows expects, each entry
// ended by a NUL and the block by one more.
std::wstring environment_block(const EnvironmentVariables& overrides) {
  std::vector<std::wstring> names;
  std::vector<std::wstring> entries;
  for (const auto& [name, value] : overrides) {
    names.push_back(to_wide(name));
    entries.push_back(to_wide(name) + L"=" + to_wide(value));
  }
  wchar_t* const current = GetEnvironmentStringsW();
  if (current != nullptr) {
    // The system's block is a run of NUL-terminated entries ended by an empty one, so each step
    // skips the text and its NUL. If the block could not be fetched, the child gets the overrides
    // alone.
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (std::none_of(names.begin(), names.end(), [&](const std::wstring& name) { return same_name(text, name); })) {
        entries.emplace_back(text);
      }
    }
    FreeEnvironmentStringsW(current);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& left, const std::wstring& right) {
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // Two variables give A=1, NUL, B=2, NUL, NUL; the empty entry at the end is how the reader finds
  // the end of the block.
  block += L'\0';
  return block;
}

#else

// This process's environment with the overrides, as "NAME=value" texts.
std::vector<std::string> environment_entries(const EnvironmentVariables& overrides) {
  std::vector<std::string> entries;
  // <unistd.h> declares `environ` (g++ defines _GNU_SOURCE).
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The size test comes first so that the index behind the name is valid. An override of HOME
    // replaces "HOME=/root" but leaves "HOMEPAGE=x" alone, since its character at index 4 is P.
    // Case matters here, unlike on Windows.
    const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](const auto& variable) {
      return text.size() > variable.first.size() && text.starts_with(variable.first) &&
             text[variable.first.size()] == '=';
    });
    if (!overridden) {
      entries.emplace_back(text);
    }
  }
  // Overrides are not compared with one another, so a name given twice is entered twice.
  for (const auto& [name, value] : overrides) {
    std::string entry = name;
    entry += '=';
    entry += value;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Frees the spawn attributes and file actions however start() leaves.
class SpawnSetup {
 public:
  SpawnSetup() {
    if (const int error = posix_spawn_file_actions_init(&actions_); error != 0) {
      throw std::system_error(error, std::generic_category(), "posix_spawn_file_actions_init");
    }
    // The destructor does not run when a constructor throws, so the file actions already
    // initialised have to be destroyed by hand here.
    if (const int error = posix_spawnattr_init(&attributes_); error != 0) {
      posix_spawn_file_actions_destroy(&actions_);
      throw std::system_error(error, std::generic_category(), "posix_spawnattr_init");
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  SpawnSetup(SpawnSetup&&) = delete;
  SpawnSetup& operator=(SpawnSetup&&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// For the posix_spawn family, which returns the error number instead of setting errno.
void check(int error, const char* what) {
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), what);
  }
}

// The descriptors above standard error that are open now (sockets and files this process holds,
// most of them without close-on-exec), so that the child gets none of them.
void close_inherited_descriptors(posix_spawn_file_actions_t* actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // This acts inside the child from descriptor 3 upwards, so it also covers a descriptor that
  // another thread opens just before the spawn.
  check(posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1),
        "posix_spawn_file_actions_addclosefrom_np");
#else
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int descriptor = -1;
    try {
      // The names in this directory are descriptor numbers; anything that does not parse as one is
      // passed over. The listing also contains the descriptor the iterator itself reads through,
      // which is closed again before the spawn.
      descriptor = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    if (descriptor > STDERR_FILENO) {
      // A close action for a descriptor that has gone meanwhile is ignored by the spawn.
      check(posix_spawn_file_actions_addclose(actions, descriptor), "posix_spawn_file_actions_addclose");
    }
  }
#endif
}

#endif

}  // namespace

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                 const EnvironmentVariables& environment) {
  // Both systems receive these as NUL-terminated text, so an argument with a NUL inside would
  // arrive cut short without any error.
  if (program.empty() || program.find('\0') != std::string::npos ||
      std::any_of(arguments.begin(), arguments.end(),
                  [](const std::string& argument) { return argument.find('\0') != std::string::npos; })) {
    throw std::invalid_argument("a program name must be non-empty, and no argument may hold a NUL");
  }
  for (const auto& [name, value] : environment) {
    check_variable(name, value);
  }
  ChildProcess child;
#ifdef _WIN32
  // The program goes first because CreateProcessW, given no separate application name, takes the
  // program from the start of the command line. "my tool" with the arguments "a b" and c becomes
  // "my tool" "a b" c. The call may write into this buffer, so it must be a modifiable string.
  std::wstring command_line;
  append_quoted(command_line, to_wide(program));
  for (const auto& argument : arguments) {
    command_line += L' ';
    append_quoted(command_line, to_wide(argument));
  }
  std::wstring block = environment_block(environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // No handle of this process is inherited; the search for the program follows CreateProcess's.
  if (CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                     nullptr, &startup, &process) == 0) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcessW " + program);
  }
  // Only the process handle is needed for polling; closing the thread handle does not affect the
  // child.
  CloseHandle(process.hThread);
  child.handle_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  child.id_ = static_cast<std::int64_t>(process.dwProcessId);
#else
  // The pointer array refers into these strings, so entries must neither change nor go out of
  // scope before the spawn. A null pointer marks the end of the array.
  std::vector<std::string> entries = environment_entries(environment);
  std::vector<char*> environment_pointers;
  environment_pointers.reserve(entries.size() + 1);
  for (std::string& entry : entries) {
    environment_pointers.push_back(entry.data());
  }
  environment_pointers.push_back(nullptr);
  std::vector<std::string> argument_texts;
  argument_texts.reserve(arguments.size() + 1);
  // By convention the first argument is the program's own name; the user's arguments follow from
  // index 1.
  argument_texts.push_back(program);
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argument_pointers;
  argument_pointers.reserve(argument_texts.size() + 1);
  for (std::string& argument : argument_texts) {
    argument_pointers.push_back(argument.data());
  }
  argument_pointers.push_back(nullptr);

  SpawnSetup setup;
  // The child reads end of file at once instead of competing with this process for its input.
  check(posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
        "posix_spawn_file_actions_addopen");
  close_inherited_descriptors(setup.actions());
  // Every signal back to its default action and none blocked: what this process ignores or blocks
  // (a thread's mask) is no business of the user's program.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  check(posix_spawnattr_setsigdefault(setup.attributes(), &all_signals), "posix_spawnattr_setsigdefault");
  check(posix_spawnattr_setsigmask(setup.attributes(), &no_signals), "posix_spawnattr_setsigmask");
  // Without these flags the spawn ignores both signal sets given above.
  check(posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
        "posix_spawnattr_setflags");
  pid_t pid = 0;
  // posix_spawnp searches PATH for a name without a slash; glibc reports a failed exec here.
  check(posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argument_pointers.data(),
                     environment_pointers.data()),
        ("posix_spawnp " + program).c_str());
  child.id_ = pid;
#endif
  // Cleared last on purpose. If a step above throws, child is destroyed with ended_ still true and
  // running() returns at once; otherwise it would call waitpid with id 0, which waits for any
  // child in the process group.
  child.ended_ = false;
  return child;
}

// running() collects a child that has ended but was not yet looked at; release() then gives back
// the Windows handle of one that still runs.
ChildProcess::~ChildProcess() {
  (void)running();
  release();
}

// The source is left as if no child had been started, so its destructor neither reaps the child
// nor closes the handle that now belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, 0)),
      ended_(std::exchange(other.ended_, true)),
      exit_code_(std::exchange(other.exit_code_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Assigning an object to itself must do nothing, as release() would close the handle it is about
  // to keep. Otherwise the old child is polled one last time before its id is overwritten.
  if (this != &other) {
    (void)running();
    release();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, 0);
    ended_ = std::exchange(other.ended_, true);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

void ChildProcess::release() noexcept {
#ifdef _WIN32
  if (handle_ != 0) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
#endif
  handle_ = 0;
}

bool ChildProcess::running() {
  // Once a child is reaped the system may give its id to another process, so it must not be asked
  // about again. This also answers for an object without a child.
  if (ended_) {
    return false;
  }
#ifdef _WIN32
  DWORD code = 0;
  // A wait of 0 ms only tests the state. The wait decides and not the exit code, because
  // GetExitCodeProcess reports 259 for a running process and a child may also end with 259.
  if (WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(reinterpret_cast<HANDLE>(handle_), &code) == 0) {
    return true;
  }
  exit_code_ = static_cast<int>(code);
  ended_ = true;
  release();
  return false;
#else
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) {
    return true;
  }
  // Set before the error branch too, so a child lost to another waiter is not asked for again and
  // its exit code stays absent.
  ended_ = true;
  if (reaped < 0) {
    // Reaped elsewhere (or SIGCHLD ignored): the child is gone, its code unknown.
    return false;
  }
  // A child that calls exit(3) gives 3; one killed by SIGKILL, signal 9, gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
#endif
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is looked at before the clock, so a timeout of 0 still notices one that has ended.
  // With 25 ms the looks come at about 0, 10, 20 and 30 ms, so the call can overrun by roughly one
  // sleep.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return true;
}

}  // namespace velmaro::platform

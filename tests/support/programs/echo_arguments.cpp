// A child program for the process-start tests: writes each of its arguments, then the value of
// VELMARO_ECHO_VALUE, each followed by a NUL, into the file VELMARO_ECHO_FILE names (all UTF-8), so
// the test sees exactly what arrived. On Windows it reads its own command line the way the C
// runtime splits it, in UTF-16, so no code page stands between.
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace {
std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.resize(result.size() - 1);
  return result;
}
std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
  result.resize(result.size() - 1);
  return result;
}
std::string variable(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? utf8(value) : std::string();
}
}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> received;
  for (int index = 1; index < count; ++index) {
    received.push_back(utf8(arguments[index]));
  }
  LocalFree(arguments);
  std::FILE* output = _wfopen(wide(variable(L"VELMARO_ECHO_FILE")).c_str(), L"wb");
  const std::string value = variable(L"VELMARO_ECHO_VALUE");
#else
#include <cstdlib>

int main(int argc, char** argv) {
  std::vector<std::string> received(argv + 1, argv + argc);
  const char* file = std::getenv("VELMARO_ECHO_FILE");
  std::FILE* output = std::fopen(file != nullptr ? file : "", "wb");
  const char* value_text = std::getenv("VELMARO_ECHO_VALUE");
  const std::string value = value_text != nullptr ? value_text : "";
#endif
  if (output == nullptr) {
    return 2;
  }
  received.push_back(value);
  for (const auto& text : received) {
    std::fwrite(text.data(), 1, text.size(), output);
    std::fputc('\0', output);
  }
  return std::fclose(output) == 0 ? 0 : 3;
}

#pragma once
// Included right after <CLI/CLI.hpp> wherever options are declared: a file name on the command line
// is UTF-8 (platform::command_line_arguments), but CLI11 assigns it to a std::filesystem::path as a
// narrow string, which Windows reads in another encoding, so a name with letters outside ASCII
// ("C:\Users\Jürgen\spots.zip") would name another file. Every path option reads it as UTF-8.

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <string>

#include "core/platform.hpp"

namespace CLI::detail {

template <>
inline bool lexical_cast(const std::string& input, std::filesystem::path& output) {
  try {
    output = velmaro::platform::path_from_utf8(input);
    return true;
  } catch (const std::exception&) {
    return false;  // not UTF-8: CLI11 reports the value as one it cannot take
  }
}

}  // namespace CLI::detail

#pragma once
// Shared pieces of the fuzz targets: quiet logging, the shipped reference files as resolvers, and a
// scratch folder in memory-backed storage for the file readers.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/logging.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::fuzz {

// A finding the sanitizers would not report on their own: a property the code promises is broken.
[[noreturn]] inline void fail(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void quiet_logging() {
  static const bool done = [] {
    log::discard_output();
    return true;
  }();
  (void)done;
}

inline std::filesystem::path data_file(const char* name) {
  return std::filesystem::path(VELMARO_FUZZ_DATA_DIR) / name;
}

// The program's own resolvers over the start-up copies, built once.
inline std::shared_ptr<CtyCallsignResolver> shipped_callsign_resolver() {
  static const auto resolver = [] {
    CtyCacheSettings settings;
    settings.data_path = data_file("cty.dat");
    settings.metadata_path = data_file("cty_metadata.json");
    return std::make_shared<CtyCallsignResolver>(std::make_shared<const CtyCache>(settings), FetchCty{});
  }();
  return resolver;
}

inline std::shared_ptr<RbnNodeResolver> shipped_node_resolver() {
  static const auto resolver = [] {
    RbnNodeCacheSettings settings;
    settings.path = data_file("rbn_nodes.json");
    return std::make_shared<RbnNodeResolver>(std::make_shared<const RbnNodeCache>(settings), FetchNodes{}, BERLIN);
  }();
  return resolver;
}

// One folder per process (parallel fuzzing jobs must not share files), in /dev/shm when it exists.
inline const std::filesystem::path& scratch_directory() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
    auto path = base / ("velmaro-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_directory(), ignored);
    });
    return path;
  }();
  return folder;
}

inline std::filesystem::path write_scratch_file(const char* name, std::string_view bytes) {
  const auto path = scratch_directory() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace velmaro::fuzz

/*
 * Builds the paths of installed and per-user files. The accessors that return references read one
 * shared Roots value, which roots() fills on first use through find_resource_directory and
 * local_application_data_directory; the file and station paths are then joined onto those
 * directories. Calling either of the two lookup functions directly computes a new answer and
 * leaves the shared value as it was.
 */
#include "core/paths.hpp"

#include <system_error>

#include "core/platform.hpp"

namespace velmaro {
namespace {

struct Roots {
  std::filesystem::path resource;
  std::filesystem::path bundled_data;
  std::filesystem::path bundled_assets;
  std::filesystem::path runtime_data;
  std::filesystem::path runtime_logs;
};

const Roots& roots() {
  // Initialization of a local static runs once even if threads race for it, and a throw lets the
  // next call try again.
  static const Roots fixed = [] {
    Roots result;
    result.resource = find_resource_directory(platform::environment_variable(RESOURCE_DIRECTORY_VARIABLE),
                                              platform::executable_directory());
    const auto per_user = local_application_data_directory();
    result.bundled_data = result.resource / "data";
    result.bundled_assets = result.resource / "assets";
    result.runtime_data = per_user / "data";
    result.runtime_logs = per_user / "logs";
    return result;
  }();
  return fixed;
}

}  // namespace

std::filesystem::path find_resource_directory(const std::optional<std::string>& variable,
                                              const std::filesystem::path& executable_directory) {
  if (variable && !variable->empty()) {
    std::error_code error;
    const auto named = platform::path_from_utf8(*variable);
    // A relative value is resolved against the current directory at this moment. Existence isn't
    // checked, so a wrong name is returned as it is, without trying the other locations.
    auto absolute = std::filesystem::absolute(named, error);
    return error ? named : absolute.lexically_normal();
  }
  // For /opt/bin this gives /opt/share/velmaro, the ".." being removed as text without following
  // symbolic links.
  auto installed = (executable_directory / ".." / "share" / "velmaro").lexically_normal();
  std::error_code error;
  // With the error_code overload, a failed lookup counts as "not a directory" instead of throwing.
  if (std::filesystem::is_directory(installed, error)) {
    return installed;
  }
  return executable_directory;
}

const std::filesystem::path& program_resource_directory() {
  return roots().resource;
}

std::filesystem::path local_application_data_directory(const std::optional<std::filesystem::path>& base) {
  if (base) {
    return *base / APPLICATION_DATA_DIRECTORY_NAME;
  }
  if (auto local = platform::environment_variable("LOCALAPPDATA"); local && !local->empty()) {
    return platform::path_from_utf8(*local) / APPLICATION_DATA_DIRECTORY_NAME;
  }
  return platform::home_directory() / "AppData" / "Local" / APPLICATION_DATA_DIRECTORY_NAME;
}

const std::filesystem::path& bundled_data_directory() {
  return roots().bundled_data;
}
const std::filesystem::path& bundled_asset_directory() {
  return roots().bundled_assets;
}
const std::filesystem::path& runtime_data_directory() {
  return roots().runtime_data;
}
std::filesystem::path climate_statistics_path(std::string_view station_id) {
  // parent_path() drops the final "data", which leads back to the per-user directory fixed in
  // roots() without reading the environment again.
  return runtime_data_directory().parent_path() / "climate" / (std::string(station_id) + ".csv");
}
const std::filesystem::path& runtime_log_directory() {
  return roots().runtime_logs;
}

std::filesystem::path station_log_directory(std::string_view station_id) {
  return runtime_log_directory() / std::filesystem::path(std::string(station_id));
}

// The per-user and bundled copies share their file names, so each pair differs only in its root.
std::filesystem::path cty_data_path() {
  return runtime_data_directory() / "cty.dat";
}
std::filesystem::path cty_metadata_path() {
  return runtime_data_directory() / "cty_metadata.json";
}
std::filesystem::path bundled_cty_data_path() {
  return bundled_data_directory() / "cty.dat";
}
std::filesystem::path bundled_cty_metadata_path() {
  return bundled_data_directory() / "cty_metadata.json";
}
std::filesystem::path rbn_node_cache_path() {
  return runtime_data_directory() / "rbn_nodes.json";
}
std::filesystem::path bundled_rbn_node_cache_path() {
  return bundled_data_directory() / "rbn_nodes.json";
}
std::filesystem::path snapshot_log_directory() {
  return runtime_log_directory();
}

}  // namespace velmaro

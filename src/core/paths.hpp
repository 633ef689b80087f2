#pragma once
// File locations. The two roots (resource directory, per-user directory) are fixed the first time
// any of them is asked for; later changes of the environment have no effect. Nothing here creates
// a directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

inline constexpr std::string_view APPLICATION_DATA_DIRECTORY_NAME = "Velmaro";
// Environment variable naming the resource directory, for packagers and tests.
inline constexpr const char* RESOURCE_DIRECTORY_VARIABLE = "VELMARO_RESOURCE_DIR";

// Directory holding the files installed with the program (data/ and assets/), found once by
// find_resource_directory from VELMARO_RESOURCE_DIR and the executable's directory.
[[nodiscard]] const std::filesystem::path& program_resource_directory();
// The resource directory of an executable in `executable_directory`: `variable` when set and not
// empty (made absolute); else `executable_directory`/../share/velmaro when that is a directory
// (an installed program: bin/ beside share/); else `executable_directory` itself (the build tree,
// with data/ and assets/ beside the executables).
[[nodiscard]] std::filesystem::path find_resource_directory(const std::optional<std::string>& variable,
                                                            const std::filesystem::path& executable_directory);
// `base` followed by "Velmaro"; without a base, LOCALAPPDATA (an empty value counts as unset),
// else home + "AppData" + "Local", followed by "Velmaro". Reads the environment on each call.
[[nodiscard]] std::filesystem::path local_application_data_directory(
    const std::optional<std::filesystem::path>& base = std::nullopt);

[[nodiscard]] const std::filesystem::path& bundled_data_directory();   // resource dir / "data"
[[nodiscard]] const std::filesystem::path& bundled_asset_directory();  // resource dir / "assets"
[[nodiscard]] const std::filesystem::path& runtime_data_directory();   // per-user dir / "data"
[[nodiscard]] const std::filesystem::path& runtime_log_directory();    // per-user dir / "logs"
[[nodiscard]] std::filesystem::path station_log_directory(std::string_view station_id);

// The cache files and their start-up copies.
[[nodiscard]] std::filesystem::path cty_data_path();
[[nodiscard]] std::filesystem::path cty_metadata_path();
[[nodiscard]] std::filesystem::path bundled_cty_data_path();
[[nodiscard]] std::filesystem::path bundled_cty_metadata_path();
[[nodiscard]] std::filesystem::path rbn_node_cache_path();
[[nodiscard]] std::filesystem::path bundled_rbn_node_cache_path();
// A station's opening statistics (velmaro-cli climate), read by the detail window: per-user dir /
// "climate" / "<station id>.csv".
[[nodiscard]] std::filesystem::path climate_statistics_path(std::string_view station_id);
// Where a snapshot logger that is given no directory writes.
[[nodiscard]] std::filesystem::path snapshot_log_directory();

}  // namespace velmaro

#pragma once
// The central configuration: every tuning value of the program under its fixed name. Nothing here
// changes at run time; the file locations are in core/paths.hpp.

#include <array>
#include <string_view>
#include <utility>

#include "core/models.hpp"
#include "velmaro/version.hpp"

namespace velmaro {

// Set once, in the top-level CMakeLists.txt (project VERSION).
inline constexpr std::string_view PROGRAM_VERSION = version::TEXT;

// Data source and RBN feed. DATA_SOURCE_MODE is fixed at build time (CMake option
// VELMARO_DATA_SOURCE_MODE); nothing is read at run time.
#ifndef VELMARO_DATA_SOURCE_MODE_DEFAULT
#define VELMARO_DATA_SOURCE_MODE_DEFAULT "rbn_live"
#endif
inline constexpr std::string_view DATA_SOURCE_MODE = VELMARO_DATA_SOURCE_MODE_DEFAULT;
// The public RBN telnet server for CW and RTTY skimmer spots.
inline constexpr std::string_view RBN_HOST = "telnet.reversebeacon.net";
inline constexpr int RBN_PORT = 7000;
inline constexpr std::string_view RBN_LOGIN_CALLSIGN{};  // empty
inline constexpr int RBN_ROLLING_WINDOW_MINUTES = 30;
inline constexpr bool RBN_DEBUG_LOG_SPOTS = false;

// Reference data caches.
inline constexpr std::string_view CTY_DATA_URL = "https://www.country-files.com/cty/cty.dat";
inline constexpr int CTY_CACHE_MAX_AGE_HOURS = 24;
inline constexpr std::string_view RBN_NODE_LIST_URL = "https://www.reversebeacon.net/nodes/detail_json.php";
inline constexpr int RBN_NODE_CACHE_MAX_AGE_HOURS = 24;
// The RBN's public archive (its raw data page, https://www.reversebeacon.net/raw_data/): one zip of
// the day's spots per UTC day, named YYYYMMDD.zip, under one address.
inline constexpr std::string_view RBN_ARCHIVE_BASE_URL = "https://data.reversebeacon.net/rbn_history";
inline constexpr std::string_view RBN_ARCHIVE_USER_AGENT = "Velmaro archive fetch";
// A day's zip is a few tens of MB; a file beyond this bound is refused.
inline constexpr int RBN_ARCHIVE_MAX_FILE_MB = 512;
// A day's file may take long on a slow line; a server that sends nothing is cut off much sooner.
inline constexpr int RBN_ARCHIVE_TRANSFER_LIMIT_MINUTES = 60;
inline constexpr int RBN_ARCHIVE_IDLE_SECONDS = 60;

// Geography: weight distances per band, in AmateurBand order (M80 ... M10).
inline constexpr std::array<SkimmerRange, 5> SKIMMER_RANGES{{
    {650.0, 2600.0},  // M80
    {500.0, 2200.0},  // M40
    {350.0, 1500.0},  // M20
    {220.0, 1000.0},  // M15
    {150.0, 700.0},   // M10
}};
[[nodiscard]] constexpr const SkimmerRange& skimmer_range(AmateurBand band) noexcept {
  return SKIMMER_RANGES[band_index(band)];
}

// Windows and inbound score.
inline constexpr int SCORE_WINDOW_MINUTES = 10;
inline constexpr int RBN_DEDUP_SECONDS = 120;
inline constexpr double SCORE_COVERAGE_SHARE = 0.4;
inline constexpr double SCORE_UNIQUE_DX_SHARE = 0.25;
inline constexpr double SCORE_SKIMMER_BREADTH_SHARE = 0.15;
inline constexpr double SCORE_CQ_SHARE = 0.1;
inline constexpr double SCORE_SNR_SHARE = 0.1;
inline constexpr double SCORE_DX_SATURATION_SCALE = 6.0;
inline constexpr double SCORE_SKIMMER_SATURATION_SCALE = 3.0;
inline constexpr double SCORE_SNR_MIN_DB = -5.0;
inline constexpr double SCORE_SNR_MAX_DB = 25.0;

// Confidence, ranking and trend.
inline constexpr double CONFIDENCE_ACTIVE_SKIMMER_SCALE = 4.0;
inline constexpr double CONFIDENCE_WEIGHT_BASIS_SCALE = 4.0;
inline constexpr double CONFIDENCE_REGION_SKIMMER_SCALE = 3.0;
inline constexpr double CONFIDENCE_OBSERVATION_SCALE = 8.0;
inline constexpr double CONFIDENCE_BASE_ACTIVE_SHARE = 0.55;
inline constexpr double CONFIDENCE_EVIDENCE_SKIMMER_SHARE = 0.55;
inline constexpr double CONFIDENCE_LOW_MAX = 0.4;
inline constexpr double CONFIDENCE_HIGH_MIN = 0.7;
inline constexpr double RANKING_CONFIDENCE_FLOOR = 0.7;
inline constexpr double TREND_STRONG_DELTA = 12.0;
inline constexpr double TREND_DELTA = 5.0;
inline constexpr double TREND_MIN_CONFIDENCE = 0.25;

// Outbound evidence and reciprocity.
inline constexpr double OUTBOUND_COVERAGE_SHARE = 0.45;
inline constexpr double OUTBOUND_UNIQUE_DL_SHARE = 0.25;
inline constexpr double OUTBOUND_SKIMMER_SHARE = 0.2;
inline constexpr double OUTBOUND_CQ_SHARE = 0.05;
inline constexpr double OUTBOUND_SNR_SHARE = 0.05;
inline constexpr double OUTBOUND_DL_SATURATION_SCALE = 6.0;
inline constexpr double OUTBOUND_SKIMMER_SATURATION_SCALE = 3.0;
inline constexpr double OUTBOUND_ACTIVE_SKIMMER_CONFIDENCE_SCALE = 4.0;
inline constexpr double OUTBOUND_PAIR_CONFIDENCE_SCALE = 8.0;
inline constexpr int RECIPROCITY_CONVINCING_SCORE = 50;
inline constexpr double RECIPROCITY_MIN_MEDIUM_CONFIDENCE = 0.4;
inline constexpr double RECIPROCITY_MIN_DATA_CONFIDENCE = 0.15;

// Diagnostics and snapshots (SNAPSHOT_LOG_DIRECTORY is runtime_log_directory() in core/paths.hpp).
inline constexpr bool SCORE_DEBUG_LOG = false;
inline constexpr int SCORE_DEBUG_TOP_N = 3;
inline constexpr int SCORE_DEBUG_INTERVAL_SECONDS = 60;
inline constexpr bool ENABLE_SNAPSHOT_LOGGING = false;
inline constexpr int SNAPSHOT_LOG_INTERVAL_SECONDS = 60;

// Presentation.
inline constexpr std::array<std::pair<int, std::string_view>, 5> OPENING_QUALITY_LEVELS{{
    {0, "schwach"},
    {25, "mäßig"},
    {45, "gut"},
    {65, "sehr gut"},
    {85, "hervorragend"},
}};
inline constexpr int OPEN_STATUS_OPEN_MIN_SCORE = 45;

// The publisher's web sites: the program website (only ever opened in the user's browser) and the
// host of the product download page that the update check reads.
inline constexpr std::string_view WEBSITE_HOST = "www.velmaro.net";
inline constexpr std::string_view WEBSITE_URL = "https://www.velmaro.net";
inline constexpr std::string_view PRODUCT_PAGE_HOST = "www.velmaro.net";
inline constexpr std::string_view PRODUCT_PAGE_PATH = "/downloads/velmaro/";
inline constexpr std::string_view PRODUCT_URL = "https://www.velmaro.net/downloads/velmaro/";
inline constexpr std::string_view COPYRIGHT_TEXT = "© 2026 The Velmaro developers";

}  // namespace velmaro

#pragma once
// A synthetic but realistic day of the RBN's published archive, for the replay tests and benchmarks
// (header-only, so the benchmarks can use it too; the real archive cannot be downloaded on the build
// machines). Skimmers are the real nodes of the node
// table, DX stations are made from the country file's prefixes with the continents in the
// proportions of a contest-season day, and spots follow the day's rate curve (a trough around
// 03 UTC, the peak in the European afternoon) and the bands' day and night: 40 and 80 m by night,
// 15 and 10 m by day, 20 m around the clock. About one row in twenty is on another band.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmaro::test {

struct ArchiveDaySources {
  std::filesystem::path node_table;  // the published node array (call, grid, ...)
  std::filesystem::path country_file;
};

inline ArchiveDaySources default_archive_day_sources() {
  const std::filesystem::path source(VELMARO_TEST_SOURCE_DIR);
  return {source / "tests" / "fixtures" / "rbn" / "rbn_nodes_table.json", source / "data" / "cty.dat"};
}

namespace detail {

struct Entity {
  std::string prefix;
  std::string continent;
};

inline std::vector<std::string> skimmer_calls(const std::filesystem::path& node_table) {
  std::ifstream input(node_table);
  const auto nodes = nlohmann::json::parse(input);
  std::vector<std::string> calls;
  for (const auto& node : nodes) {
    auto call = node.value("call", std::string());
    if (!call.empty() && call.find(' ') == std::string::npos) {
      calls.push_back(std::move(call));
    }
  }
  return calls;
}

// Entity lines of CTY.DAT: "Name: CQ: ITU: Cont: lat: lon: offset: PREFIX:".
inline std::vector<Entity> entities(const std::filesystem::path& country_file) {
  std::ifstream input(country_file);
  std::vector<Entity> result;
  for (std::string line; std::getline(input, line);) {
    if (line.empty() || line[0] == ' ') {
      continue;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon = line.find(':'); colon != std::string::npos; colon = line.find(':', start)) {
      std::string field = line.substr(start, colon - start);
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
      start = colon + 1;
    }
    if (fields.size() >= 8 && !fields[7].empty() && fields[7][0] != '*') {
      result.push_back({fields[7], fields[3]});
    }
  }
  return result;
}

}  // namespace detail

inline constexpr const char* ARCHIVE_HEADER =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode";

inline constexpr std::chrono::sys_days SYNTHETIC_ARCHIVE_DAY{std::chrono::year{2025} / 3 / 4};

// `count` rows of `day` in time order, header first, as the published CSV. Other seeds give other
// spots of the same kind.
inline std::string synthetic_archive_day(std::size_t count, std::chrono::sys_days day = SYNTHETIC_ARCHIVE_DAY,
                                         unsigned seed = 20250304,
                                         const ArchiveDaySources& sources = default_archive_day_sources()) {
  const std::chrono::year_month_day date{day};
  const std::string date_text = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  std::mt19937_64 random(seed);
  const auto skimmers = detail::skimmer_calls(sources.node_table);
  const auto all_entities = detail::entities(sources.country_file);

  // A few skimmers hear far more than the rest.
  std::vector<double> skimmer_weights;
  for (std::size_t index = 0; index < skimmers.size(); ++index) {
    skimmer_weights.push_back(1.0 / std::pow(static_cast<double>(index % 97) + 1.0, 0.8));
  }
  std::discrete_distribution<std::size_t> pick_skimmer(skimmer_weights.begin(), skimmer_weights.end());

  // 40 000 DX stations, their activity falling off like a contest's log.
  const std::array<std::pair<const char*, double>, 6> continent_share{
      {{"EU", 0.46}, {"NA", 0.25}, {"AS", 0.14}, {"SA", 0.06}, {"OC", 0.05}, {"AF", 0.04}}};
  std::vector<std::string> dx_calls;
  std::vector<std::string> dx_prefixes;
  std::vector<std::string> dx_continents;
  std::uniform_int_distribution<int> letter('A', 'Z');
  std::uniform_int_distribution<int> digit('0', '9');
  std::uniform_int_distribution<int> suffix_length(1, 3);
  std::vector<double> shares;
  for (const auto& [continent, share] : continent_share) {
    shares.push_back(share);
  }
  std::discrete_distribution<std::size_t> pick_continent(shares.begin(), shares.end());
  for (int index = 0; index < 40000; ++index) {
    const std::string continent = continent_share[pick_continent(random)].first;
    std::vector<const detail::Entity*> candidates;
    for (const auto& entity : all_entities) {
      if (entity.continent == continent) {
        candidates.push_back(&entity);
      }
    }
    const auto& entity = *candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(random)];
    std::string call = entity.prefix;
    if (!std::isdigit(static_cast<unsigned char>(call.back()))) {
      call += static_cast<char>(digit(random));
    }
    for (int letters = suffix_length(random); letters > 0; --letters) {
      call += static_cast<char>(letter(random));
    }
    dx_calls.push_back(call);
    dx_prefixes.push_back(entity.prefix);
    dx_continents.push_back(continent);
  }
  std::vector<double> dx_weights;
  for (std::size_t index = 0; index < dx_calls.size(); ++index) {
    dx_weights.push_back(1.0 / (static_cast<double>(index) + 20.0));
  }
  std::discrete_distribution<std::size_t> pick_dx(dx_weights.begin(), dx_weights.end());

  // The day's rate curve, by minute: lowest around 03 UTC, highest around 15 UTC.
  std::vector<double> minute_weights;
  for (int minute = 0; minute < 1440; ++minute) {
    const double hours = minute / 60.0;
    minute_weights.push_back(1.0 + 0.7 * std::cos((hours - 15.0) / 24.0 * 2.0 * std::numbers::pi));
  }
  std::discrete_distribution<int> pick_minute(minute_weights.begin(), minute_weights.end());
  std::vector<int> seconds_of_day;
  seconds_of_day.reserve(count);
  std::uniform_int_distribution<int> second(0, 59);
  for (std::size_t index = 0; index < count; ++index) {
    seconds_of_day.push_back(pick_minute(random) * 60 + second(random));
  }
  std::sort(seconds_of_day.begin(), seconds_of_day.end());

  struct Band {
    const char* name;
    double low_khz;
    double width_khz;
    bool night;  // busiest by night
  };
  const std::array<Band, 10> bands{{{"80m", 3500.0, 70.0, true},
                                    {"40m", 7000.0, 60.0, true},
                                    {"20m", 14000.0, 80.0, false},
                                    {"15m", 21000.0, 80.0, false},
                                    {"10m", 28000.0, 80.0, false},
                                    {"160m", 1800.0, 50.0, true},
                                    {"30m", 10100.0, 40.0, true},
                                    {"17m", 18068.0, 40.0, false},
                                    {"12m", 24890.0, 40.0, false},
                                    {"6m", 50000.0, 80.0, false}}};
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> snr(-3, 42);
  std::uniform_int_distribution<int> wpm(14, 38);

  std::string text = std::string(ARCHIVE_HEADER) + "\n";
  text.reserve(count * 90);
  for (const int second_of_day : seconds_of_day) {
    const double hour = second_of_day / 3600.0;
    const double daylight = 0.5 + 0.5 * std::cos((hour - 12.0) / 24.0 * 2.0 * std::numbers::pi);  // 1 at noon
    std::array<double, 10> band_weights{};
    for (std::size_t index = 0; index < bands.size(); ++index) {
      const double base = index < 5 ? 1.0 : 0.06;
      band_weights[index] = base * (bands[index].night ? 1.2 - daylight : 0.2 + daylight);
    }
    band_weights[2] = 1.1;  // 20 m is open somewhere all day
    std::discrete_distribution<std::size_t> pick_band(band_weights.begin(), band_weights.end());
    const Band& band = bands[pick_band(random)];
    const std::size_t dx = pick_dx(random);
    const auto& skimmer = skimmers[pick_skimmer(random)];
    const bool rtty = unit(random) < 0.12;
    const double mode_draw = unit(random);
    const char* mode = mode_draw < 0.78 ? "CQ" : mode_draw < 0.96 ? "DX" : mode_draw < 0.99 ? "BEACON" : "NCDXF B";
    const int hours = second_of_day / 3600;
    const int minutes = second_of_day / 60 % 60;
    const int seconds = second_of_day % 60;
    fmt::format_to(std::back_inserter(text), "{},,,{:.1f},{},{},{},{},{},{},{} {:02}:{:02}:{:02},{},{}\n", skimmer,
                   band.low_khz + unit(random) * band.width_khz, band.name, dx_calls[dx], dx_prefixes[dx],
                   dx_continents[dx], mode, snr(random), date_text, hours, minutes, seconds, rtty ? 45 : wpm(random),
                   rtty ? "RTTY" : "CW");
  }
  return text;
}

}  // namespace velmaro::test

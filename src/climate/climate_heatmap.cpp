/*
 * Copies the counts of one band and region out of the climate statistics into a month by hour grid
 * and draws that grid as a text table or as an SVG. Both drawings ask the grid for the open share
 * of each cell, where an absent share means that nothing was counted and is kept apart from a
 * share of 0. The SVG maps the share to a colour by interpolating between fixed stops, then picks
 * a light or dark text from the brightness of that colour. Months run from 1 to 12 at the
 * interfaces and are shifted to 0 to 11 for the arrays.
 */
#include "climate/climate_heatmap.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "geo/dx_regions.hpp"

namespace velmaro::climate {
namespace {

std::string day_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// The scale's stops: the window's dark panel blue, through its accent blues, to the amber of its
// highlights.
struct Stop {
  // Position on the scale as a share from 0 to 1, not as a percentage.
  double at = 0.0;
  Rgb colour;
};
// The positions must rise strictly from 0.0 to 1.0: climate_share_colour divides by the distance
// between neighbours and expects the last stop to catch a share of 1. The SVG legend is drawn from
// the same stops, so it follows a change here.
constexpr std::array<Stop, 5> SCALE{{
    {0.0, {0x1b, 0x2a, 0x36}},
    {0.25, {0x1f, 0x5a, 0x7a}},
    {0.5, {0x2d, 0x9b, 0xc4}},
    {0.75, {0x8f, 0xd8, 0xa8}},
    {1.0, {0xff, 0xd0, 0x80}},
}};

// Goes from `from` at part 0 to `to` at part 1. The arithmetic is in double because the difference
// is negative where a channel falls, which an unsigned byte cannot hold. From 90 to 155 at part
// 0.5 gives 122.5, rounded to the even 122.
std::uint8_t blend(std::uint8_t from, std::uint8_t to, double part) {
  const double value = static_cast<double>(from) + (static_cast<double>(to) - static_cast<double>(from)) * part;
  return static_cast<std::uint8_t>(std::clamp(round_half_even_int(value), 0, 255));
}

// Text for XML character data and attribute values.
std::string xml_escaped(std::string_view text) {
  // One pass over the input, so the ampersands of the inserted entities are not escaped a second
  // time. The apostrophe stays as it is; a value placed in an attribute therefore has to stand in
  // double quotes.
  std::string result;
  for (const char character : text) {
    switch (character) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      default:
        result += character;
    }
  }
  return result;
}

std::string title_line(const ClimateHeatmap& heatmap) {
  return fmt::format("{} to {} from {}", label(heatmap.band), heatmap.region_name, heatmap.station);
}

// The period and the number of days can differ, since the period spans any gaps between the
// counted ranges.
std::string period_line(const ClimateHeatmap& heatmap) {
  return fmt::format("{}, {} day{} counted", heatmap.period, heatmap.days, heatmap.days == 1 ? "" : "s");
}

}  // namespace

// Both indexes go through at(): month 0 wraps to a huge unsigned value and throws
// std::out_of_range, as do month 13 and hour 24. With 3 open steps of 8 the share is 0.375.
std::optional<double> ClimateHeatmap::open_share(unsigned month, unsigned hour) const {
  const std::uint64_t counted = steps.at(month - 1).at(hour);
  if (counted == 0) {
    return std::nullopt;
  }
  return static_cast<double>(open.at(month - 1).at(hour)) / static_cast<double>(counted);
}

// `region` is an index into climate_region_keys(), and one beyond its end throws. A key without a
// display name is shown as the key itself.
ClimateHeatmap climate_heatmap(const ClimateStatistics& statistics, AmateurBand band, std::size_t region) {
  ClimateHeatmap heatmap;
  heatmap.station = statistics.station;
  heatmap.band = band;
  heatmap.region_key = climate_region_keys().at(region);
  const auto& names = region_names();
  const auto name = names.find(heatmap.region_key);
  heatmap.region_name = name != names.end() ? name->second : heatmap.region_key;
  // Takes the first day of the first range and the last day of the last one, so it relies on
  // sorted ranges. The ranges 1 to 2 January and 5 January read as 1 to 5 January, with 3 days
  // counted.
  heatmap.period = statistics.days.empty()
                       ? "no days"
                       : day_text(statistics.days.front().first) + " to " + day_text(statistics.days.back().last);
  heatmap.days = statistics.day_count();
  heatmap.step_seconds = statistics.step_seconds;
  for (unsigned month = 1; month <= CLIMATE_MONTHS; ++month) {
    for (unsigned hour = 0; hour < CLIMATE_HOURS; ++hour) {
      const ClimateCell& cell = statistics.cell(band, region, month, hour);
      heatmap.steps.at(month - 1).at(hour) = cell.steps;
      heatmap.open.at(month - 1).at(hour) = cell.open;
    }
  }
  return heatmap;
}

std::string open_share_percent(double share) {
  return format_fixed(share * 100.0, 0);
}

const char* month_abbreviation(unsigned month) {
  static constexpr std::array<const char*, CLIMATE_MONTHS> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return names.at(month - 1);
}

std::string climate_heatmap_table(const ClimateHeatmap& heatmap) {
  std::string text = fmt::format("{}: {}\n", title_line(heatmap), period_line(heatmap));
  text += fmt::format(
      "Open share in % of the {}-minute steps counted (open or opening, score 45 or more); blank: no steps\n",
      heatmap.step_seconds / 60);
  text += "UTC";
  for (unsigned hour = 0; hour < CLIMATE_HOURS; ++hour) {
    // Each column is a space and three characters, enough for "100". The two-digit hour is
    // formatted first and then padded, so that the headings line up with the right-aligned cells
    // below.
    text += fmt::format(" {:>3}", fmt::format("{:02}", hour));
  }
  text += '\n';
  for (unsigned month = 1; month <= CLIMATE_MONTHS; ++month) {
    std::string line = month_abbreviation(month);
    for (unsigned hour = 0; hour < CLIMATE_HOURS; ++hour) {
      const auto share = heatmap.open_share(month, hour);
      line += fmt::format(" {:>3}", share ? open_share_percent(*share) : std::string());
    }
    // Blank cells at the end of a month would leave trailing spaces. The loop stops at the month's
    // name at the latest, so a month without steps is just "Jan".
    while (line.ends_with(' ')) {
      line.pop_back();
    }
    text += line;
    text += '\n';
  }
  return text;
}

// Finds the first stop at or above the share and blends from the stop before it. For 0.375 these
// are 0.25 and 0.5, the part is 0.5 and the result is #267a9f. A share exactly on a stop gets part
// 1, which is that stop's own colour.
Rgb climate_share_colour(double share) {
  const double at = std::clamp(share, 0.0, 1.0);
  for (std::size_t index = 1; index < SCALE.size(); ++index) {
    if (at <= SCALE.at(index).at) {
      const Stop& low = SCALE.at(index - 1);
      const Stop& high = SCALE.at(index);
      const double part = (at - low.at) / (high.at - low.at);
      return {blend(low.colour.red, high.colour.red, part), blend(low.colour.green, high.colour.green, part),
              blend(low.colour.blue, high.colour.blue, part)};
    }
  }
  return SCALE.back().colour;
}

// The scale runs from dark to bright, so one threshold is enough: the colour for 0.375 has a luma
// of about 101 and gets light text, the amber end has about 213 and gets dark text.
Rgb climate_text_colour(Rgb background) {
  // Rec. 601 luma, enough to choose between two texts.
  const double luma = 0.299 * background.red + 0.587 * background.green + 0.114 * background.blue;
  return luma > 140.0 ? Rgb{0x11, 0x18, 0x20} : Rgb{0xea, 0xf1, 0xf6};
}

std::string hex_colour(Rgb colour) {
  return fmt::format("#{:02x}{:02x}{:02x}", colour.red, colour.green, colour.blue);
}

// Lays everything out from the constants below, with the grid's top left corner at (LEFT, TOP).
// With 24 hours and 12 months the grid is 768 by 312, the legend starts at y 456 and the picture
// is 848 by 512. SVG paints in document order, so later elements cover earlier ones.
std::string climate_heatmap_svg(const ClimateHeatmap& heatmap, std::optional<ClimateHeatmapMark> mark) {
  constexpr int CELL_WIDTH = 32;
  constexpr int CELL_HEIGHT = 26;
  constexpr int LEFT = 56;
  constexpr int TOP = 104;
  constexpr int GRID_WIDTH = CELL_WIDTH * static_cast<int>(CLIMATE_HOURS);
  constexpr int GRID_HEIGHT = CELL_HEIGHT * static_cast<int>(CLIMATE_MONTHS);
  constexpr int WIDTH = LEFT + GRID_WIDTH + 24;
  constexpr int LEGEND_TOP = TOP + GRID_HEIGHT + 40;
  constexpr int LEGEND_WIDTH = 384;
  constexpr int HEIGHT = LEGEND_TOP + 56;
  const char* font = "font-family=\"DejaVu Sans, Segoe UI, Arial, sans-serif\"";

  std::string svg =
      fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\">\n",
                  WIDTH, HEIGHT);
  svg += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"#111820\"/>\n", WIDTH, HEIGHT);
  svg += fmt::format("<text x=\"{}\" y=\"32\" {} font-size=\"20\" font-weight=\"bold\" fill=\"#f4f7fa\">{}</text>\n",
                     LEFT - 40, font, xml_escaped(title_line(heatmap)));
  svg += fmt::format(
      "<text x=\"{}\" y=\"56\" {} font-size=\"13\" fill=\"#9fb0bf\">{}; open share of the {}-minute "
      "steps (open or opening, score 45 or more)</text>\n",
      LEFT - 40, font, xml_escaped(period_line(heatmap)), heatmap.step_seconds / 60);
  svg += fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"11\" fill=\"#8ea0af\">UTC hour</text>\n", LEFT, TOP - 26,
                     font);
  for (unsigned hour = 0; hour < CLIMATE_HOURS; ++hour) {
    const bool marked = mark && mark->hour == hour;
    svg +=
        fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"11\" text-anchor=\"middle\" fill=\"{}\"{}>{:02}</text>\n",
                    LEFT + static_cast<int>(hour) * CELL_WIDTH + CELL_WIDTH / 2, TOP - 10, font,
                    marked ? "#ffffff" : "#8ea0af", marked ? " font-weight=\"bold\"" : "", hour);
  }
  for (unsigned month = 1; month <= CLIMATE_MONTHS; ++month) {
    // The top edge of the month's row: January is at 104 and December at 104 + 11 * 26 = 390.
    const int y = TOP + static_cast<int>(month - 1) * CELL_HEIGHT;
    const bool marked_month = mark && mark->month == month;
    svg += fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"12\" text-anchor=\"end\" fill=\"{}\"{}>{}</text>\n",
                       LEFT - 8, y + CELL_HEIGHT / 2 + 4, font, marked_month ? "#ffffff" : "#9fb0bf",
                       marked_month ? " font-weight=\"bold\"" : "", month_abbreviation(month));
    for (unsigned hour = 0; hour < CLIMATE_HOURS; ++hour) {
      const int x = LEFT + static_cast<int>(hour) * CELL_WIDTH;
      const auto share = heatmap.open_share(month, hour);
      if (!share) {
        // No steps: the background shows through a faint outline.
        svg += fmt::format(
            "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#1f2c38\" "
            "stroke-width=\"1\"/>\n",
            x + 1, y + 1, CELL_WIDTH - 2, CELL_HEIGHT - 2);
        continue;
      }
      const Rgb fill = climate_share_colour(*share);
      // Inset by one unit on each side, which leaves a gap of two between neighbours where the
      // background shows as grid lines.
      svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"{}\"/>\n", x + 1, y + 1,
                         CELL_WIDTH - 2, CELL_HEIGHT - 2, hex_colour(fill));
      svg += fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"10\" text-anchor=\"middle\" fill=\"{}\">{}</text>\n",
                         x + CELL_WIDTH / 2, y + CELL_HEIGHT / 2 + 4, font, hex_colour(climate_text_colour(fill)),
                         open_share_percent(*share));
    }
  }
  // Drawn after the cells so that its full-size frame lies on top of them. The range check comes
  // before the subtraction, because month 0 would wrap around as an unsigned value and put the
  // frame far away.
  if (mark && mark->month >= 1 && mark->month <= CLIMATE_MONTHS && mark->hour < CLIMATE_HOURS) {
    svg += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2\"/>\n",
        LEFT + static_cast<int>(mark->hour) * CELL_WIDTH, TOP + static_cast<int>(mark->month - 1) * CELL_HEIGHT,
        CELL_WIDTH, CELL_HEIGHT);
  }
  // The legend: the scale as a gradient with its stops, and the empty cell.
  svg += R"(<defs><linearGradient id="scale" x1="0" y1="0" x2="1" y2="0">)";
  for (const Stop& stop : SCALE) {
    svg += fmt::format(R"(<stop offset="{}" stop-color="{}"/>)", format_shortest(stop.at), hex_colour(stop.colour));
  }
  svg += "</linearGradient></defs>\n";
  svg += fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"11\" fill=\"#8ea0af\">open share</text>\n", LEFT,
                     LEGEND_TOP - 6, font);
  svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"14\" fill=\"url(#scale)\"/>\n", LEFT, LEGEND_TOP,
                     LEGEND_WIDTH);
  for (const Stop& stop : SCALE) {
    // Labels sit under their stop on the gradient: 0.25 * 384 is 96, so "25%" is centred at x 152.
    const int x = LEFT + round_half_even_int(stop.at * LEGEND_WIDTH);
    svg +=
        fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"11\" text-anchor=\"middle\" fill=\"#9fb0bf\">{}%</text>\n",
                    x, LEGEND_TOP + 30, font, open_share_percent(stop.at));
  }
  // The rest of the legend is placed from left to right relative to the end of the gradient, so a
  // wider gradient moves these items along with it. The "now" box starts at 650.
  const int empty_x = LEFT + LEGEND_WIDTH + 48;
  svg += fmt::format(
      "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"14\" fill=\"none\" stroke=\"#1f2c38\" stroke-width=\"1\"/>\n",
      empty_x, LEGEND_TOP, CELL_WIDTH - 2);
  svg += fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"11\" fill=\"#9fb0bf\">no steps counted</text>\n",
                     empty_x + CELL_WIDTH + 4, LEGEND_TOP + 11, font);
  if (mark) {
    const int mark_x = empty_x + CELL_WIDTH + 130;
    svg += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"14\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2\"/>\n",
        mark_x, LEGEND_TOP, CELL_WIDTH - 2);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" {} font-size=\"11\" fill=\"#9fb0bf\">now</text>\n",
                       mark_x + CELL_WIDTH + 4, LEGEND_TOP + 11, font);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace velmaro::climate

#include "cli/evaluation_json.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include "core/numeric.hpp"
#include "presentation/window_texts.hpp"

namespace velmaro::cli {
namespace {

OrderedJson optional_real(const std::optional<double>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::string real_text(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  std::string text = format_shortest(value);
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";  // keep reals recognisable as reals: 62.0, not 62
  }
  return text;
}

void append_json(std::string& out, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ',';
        }
        first = false;
        out += OrderedJson(key).dump();
        out += ':';
        append_json(out, member);
      }
      out += '}';
      break;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_json(out, element);
      }
      out += ']';
      break;
    }
    case OrderedJson::value_t::number_float:
      out += real_text(value.get<double>());
      break;
    default:
      out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      break;
  }
}

// Display width of UTF-8 text in code points (the table's texts have no wide characters).
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    width += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
  }
  return width;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string result(text);
  const std::size_t current = display_width(text);
  if (current < width) {
    result.append(width - current, ' ');
  }
  return result;
}

std::string pad_left(std::string_view text, std::size_t width) {
  const std::size_t current = display_width(text);
  return current < width ? std::string(width - current, ' ') + std::string(text) : std::string(text);
}

// "[", one compact JSON value per line with "," between, "]": diff-friendly and still one array.
template <typename ToJson>
std::string json_array_text(std::span<const PropagationEvaluation> evaluations, const ToJson& to_json) {
  if (evaluations.empty()) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (std::size_t index = 0; index < evaluations.size(); ++index) {
    append_json(text, to_json(evaluations[index]));
    text += index + 1 < evaluations.size() ? ",\n" : "\n";
  }
  text += "]\n";
  return text;
}

}  // namespace

OrderedJson score_breakdown_to_json(const ScoreBreakdown& b) {
  OrderedJson result = OrderedJson::object();
  result["active_skimmers"] = b.active_skimmers;
  result["active_weight_basis"] = b.active_weight_basis;
  result["region_skimmers"] = b.region_skimmers;
  result["region_skimmer_weight"] = b.region_skimmer_weight;
  result["coverage"] = b.coverage;
  result["unique_dx"] = b.unique_dx;
  result["unique_cq_dx"] = b.unique_cq_dx;
  result["independent_observations"] = b.independent_observations;
  result["deduplicated_spots"] = b.deduplicated_spots;
  result["median_snr_db"] = optional_real(b.median_snr_db);
  result["coverage_points"] = b.coverage_points;
  result["unique_dx_points"] = b.unique_dx_points;
  result["skimmer_points"] = b.skimmer_points;
  result["cq_points"] = b.cq_points;
  result["snr_points"] = b.snr_points;
  result["propagation_score"] = b.propagation_score;
  result["confidence"] = b.confidence;
  result["ranking_score"] = b.ranking_score;
  return result;
}

OrderedJson outbound_breakdown_to_json(const OutboundBreakdown& b) {
  OrderedJson result = OrderedJson::object();
  result["active_remote_skimmers"] = b.active_remote_skimmers;
  result["remote_skimmers_hearing_dl"] = b.remote_skimmers_hearing_dl;
  result["coverage"] = b.coverage;
  result["unique_dl_calls"] = b.unique_dl_calls;
  result["unique_cq_dl_calls"] = b.unique_cq_dl_calls;
  result["independent_pairs"] = b.independent_pairs;
  result["deduplicated_spots"] = b.deduplicated_spots;
  result["median_snr_db"] = optional_real(b.median_snr_db);
  result["coverage_points"] = b.coverage_points;
  result["unique_dl_points"] = b.unique_dl_points;
  result["skimmer_points"] = b.skimmer_points;
  result["cq_points"] = b.cq_points;
  result["snr_points"] = b.snr_points;
  result["score"] = b.score;
  result["confidence"] = b.confidence;
  return result;
}

OrderedJson evaluation_to_json(const PropagationEvaluation& evaluation) {
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(evaluation.band));
  result["region_key"] = evaluation.region.key;
  result["region_name"] = evaluation.region.name;
  result["azimuth_deg"] = evaluation.azimuth_deg;
  result["score"] = evaluation.score;
  result["trend"] = std::string(text_value(evaluation.trend));
  result["recommendation"] = evaluation.recommendation;
  result["confidence"] = evaluation.confidence;
  result["confidence_label"] = evaluation.confidence_label;
  result["ranking_score"] = evaluation.ranking_score;
  result["reciprocity_status"] = evaluation.reciprocity_status;
  result["breakdown"] = score_breakdown_to_json(evaluation.breakdown);
  OrderedJson outbound = OrderedJson::object();
  outbound["score"] = evaluation.outbound.score;
  outbound["confidence"] = evaluation.outbound.confidence;
  outbound["confidence_label"] = evaluation.outbound.confidence_label;
  outbound["trend"] = std::string(text_value(evaluation.outbound.trend));
  outbound["breakdown"] = outbound_breakdown_to_json(evaluation.outbound.breakdown);
  result["outbound"] = std::move(outbound);
  return result;
}

std::string dump_json(const OrderedJson& value) {
  std::string out;
  append_json(out, value);
  return out;
}

std::string evaluations_json_text(std::span<const PropagationEvaluation> evaluations) {
  return json_array_text(evaluations,
                         [](const PropagationEvaluation& evaluation) { return evaluation_to_json(evaluation); });
}

OrderedJson evaluation_display_to_json(const PropagationEvaluation& evaluation, const DataState& state) {
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(evaluation.band));
  result["region_key"] = evaluation.region.key;
  OrderedJson row = OrderedJson::array();
  for (std::string& cell : presentation::table_row_values(evaluation)) {
    row.push_back(std::move(cell));
  }
  result["row"] = std::move(row);
  result["tag"] = std::string(presentation::row_tag(evaluation.score).name);
  // The panel only ever shows a directional row with a score above 0; for any other row there is
  // no panel text to compare.
  result["best_option_details"] = directional(evaluation.band) && evaluation.score > 0
                                      ? OrderedJson(presentation::best_option_details(evaluation))
                                      : OrderedJson(nullptr);
  result["details"] = presentation::evaluation_details(evaluation, state);
  return result;
}

std::string evaluations_display_json_text(std::span<const PropagationEvaluation> evaluations, const DataState& state) {
  return json_array_text(evaluations, [&state](const PropagationEvaluation& evaluation) {
    return evaluation_display_to_json(evaluation, state);
  });
}

std::string format_evaluation_table(std::span<const PropagationEvaluation> evaluations) {
  // Each column as wide as its heading or its longest usual text ("Rio de Janeiro (PY)", "very
  // good", "none observed"); a longer text widens its own line only.
  constexpr std::array<std::size_t, 8> WIDTHS{5, 19, 7, 5, 9, 7, 8, 15};
  constexpr std::array<bool, 8> RIGHT_ALIGNED{false, false, true, true, false, false, false, false};
  const auto line = [&](std::string_view rank, const auto& cells) {
    std::string text = pad_left(rank, 4);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const std::string_view cell = cells[column];
      text += "  ";
      if (column + 1 == cells.size()) {
        text += cell;  // no trailing blanks
      } else {
        text += RIGHT_ALIGNED[column] ? pad_left(cell, WIDTHS[column]) : pad_right(cell, WIDTHS[column]);
      }
    }
    return text + "\n";
  };
  std::array<std::string_view, 8> headings{};
  for (std::size_t column = 0; column < headings.size(); ++column) {
    headings[column] = presentation::TABLE_COLUMNS[column].heading;
  }
  std::string text = line("Rank", headings);
  std::size_t rank = 0;
  for (const PropagationEvaluation& evaluation : evaluations) {
    text += line(std::to_string(++rank), presentation::table_row_values(evaluation));
  }
  return text;
}

}  // namespace velmaro::cli
